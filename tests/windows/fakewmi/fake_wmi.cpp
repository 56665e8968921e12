// A stand-in for the WMI locator, for tests only. COM loads it in place of the
// real one when a test prefix registers it as the locator's in-process server.
// Its locator, services, enumerator and result objects answer from a script and
// log every call.
//
// Environment:
//   QVFAKEWMI_SCRIPT  path of the script, read each time a locator is made
//   QVFAKEWMI_LOG     path of the call log; one line per call is appended
//
// Script, one directive per line, '#' starts a comment:
//   create 0x80040154     the locator cannot be made: CreateInstance's result
//   connect 0x8004100e    ConnectServer's result (no services object)
//   blanket 0x80070005    SetBlanket's result
//   query 0x80041017      ExecQuery's result (no enumerator)
//   end 0x80041001        Next's result once no object is left (default 1, WBEM_S_FALSE)
//   object getfail 0x80041002       a result object whose Get fails
//   object null | object empty      ConfigOptions is VT_NULL or VT_EMPTY
//   object string TEXT              a single VT_BSTR
//   object strings LOWER TEXT...    VT_ARRAY|VT_BSTR from index LOWER; none: upper < lower
//   object ints LOWER N...          VT_ARRAY|VT_I4
// TEXT: "~" is a null element, "" an empty one; \uXXXX stands for one UTF-16 unit.
//
// Log lines: "new NAME", "AddRef NAME COUNT", "Release NAME COUNT", and one line
// per call with its arguments (ConnectServer, SetBlanket, ExecQuery, Next, and Get
// with the type of the value it handed out or its failure).
#include <objbase.h>
#include <wbemidl.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "sim/stand_in_environment.h"

namespace {

using qvignition::stand_in::Environment;

// Loads into the process under test as a COM server and answers from a text script.
// DllGetClassObject gives out a LocatorFactory, whose CreateInstance reads the script; the
// locator, the services and the enumerator then pass on one shared, unchanging Script, so each can
// outlive the object that made it. Calls run from ConnectServer through ExecQuery and Next to Get,
// with SetBlanket reaching the services object in between. Counted gives all these objects a
// reference count that starts at 1, and logs its changes for those with a name. Most interface
// methods beyond this path answer E_NOTIMPL.
void Log(const std::string& line) {
    qvignition::stand_in::AppendToLog("QVFAKEWMI_LOG", line);
}

// unsigned long has 32 bits on Windows, so the longest text is 0x with eight digits and the
// closing NUL, 11 characters. A negative HRESULT arrives here as its unsigned value and prints as,
// say, 0x80041017.
std::string Hex(unsigned long value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%lx", value);
    return text;
}

// Wide text for the log: ASCII as it is, other units as '?', null as "null".
std::string Narrow(const wchar_t* text) {
    if (text == nullptr) return "null";
    std::string narrow;
    // Stops at the first NUL even in a longer BSTR. Each unit from 0x80 up gives one '?', so a
    // character stored as two units shows as two.
    for (; *text != 0; ++text) narrow += *text < 0x80 ? static_cast<char>(*text) : '?';
    return narrow;
}

// Logs no address, since that could differ from run to run and the tests compare whole lines.
std::string Pointer(const void* pointer) {
    return pointer == nullptr ? "null" : "set";
}

// --- The script ---

struct Element {
    // Keeps a null BSTR apart from one of length 0, which has an empty text and null false.
    bool null = false;
    std::wstring text;
};

struct ResultObject {
    std::string kind;  // getfail, null, empty, string, strings, ints
    HRESULT getResult = S_OK;
    LONG lower = 0;
    std::vector<Element> strings;
    std::vector<LONG> ints;
};

// The defaults let each step succeed, so an empty or unreadable script gives a connection and a
// query without any object.
struct Script {
    HRESULT create = S_OK;
    HRESULT connect = S_OK;
    HRESULT blanket = S_OK;
    HRESULT query = S_OK;
    HRESULT end = WBEM_S_FALSE;
    std::vector<ResultObject> objects;
};

// Base 0 takes 0x numbers and decimal ones alike. The unsigned conversion matters: strtol would
// cap 0x80041017 at 0x7fffffff, and the failure would turn into a success code. Text without a
// number gives 0, which is S_OK.
HRESULT ParseResult(const std::string& text) {
    return static_cast<HRESULT>(std::strtoul(text.c_str(), nullptr, 0));
}

Element ParseElement(const std::string& token) {
    Element element;
    if (token == "~") {
        element.null = true;
        return element;
    }
    // Words are split at spaces, so an empty text has no token of its own and is written as two
    // quotes.
    if (token == "\"\"") return element;
    for (size_t i = 0; i < token.size(); ++i) {
        if (token.compare(i, 2, "\\u") == 0 && i + 6 <= token.size()) {
            element.text +=
                static_cast<wchar_t>(std::strtoul(token.substr(i + 2, 4).c_str(), nullptr, 16));
            i += 5;
        } else {
            // Goes through unsigned char because char may be signed: the byte 0xE9 becomes 0x00E9
            // and not 0xFFE9.
            element.text += static_cast<wchar_t>(static_cast<unsigned char>(token[i]));
        }
    }
    return element;
}

ResultObject ParseObject(std::istringstream& words) {
    ResultObject object;
    words >> object.kind;
    std::string word;
    if (object.kind == "getfail") {
        words >> word;
        object.getResult = ParseResult(word);
    } else if (object.kind == "string") {
        words >> word;
        object.strings.push_back(ParseElement(word));
    } else if (object.kind == "strings") {
        // LOWER has to be read before the texts. If no number stands there, the stream fails and
        // the loop adds no element.
        words >> object.lower;
        while (words >> word) object.strings.push_back(ParseElement(word));
    } else if (object.kind == "ints") {
        words >> object.lower;
        for (LONG value; words >> value;) object.ints.push_back(value);
    }
    return object;
}

// Each call builds a new Script, so one locator's objects keep the script they began with when the
// file changes. A file that cannot be opened yields no line and leaves the defaults.
std::shared_ptr<const Script> ReadScript() {
    auto script = std::make_shared<Script>();
    std::ifstream file(Environment("QVFAKEWMI_SCRIPT"));
    for (std::string line; std::getline(file, line);) {
        std::istringstream words(line.substr(0, line.find('#')));
        std::string directive;
        std::string value;
        words >> directive;
        if (directive == "object") {
            script->objects.push_back(ParseObject(words));
            continue;
        }
        words >> value;
        // Later lines win over earlier ones with the same name. A blank line or an unknown
        // directive matches none of these tests and changes nothing.
        if (directive == "create") script->create = ParseResult(value);
        if (directive == "connect") script->connect = ParseResult(value);
        if (directive == "blanket") script->blanket = ParseResult(value);
        if (directive == "query") script->query = ParseResult(value);
        if (directive == "end") script->end = ParseResult(value);
    }
    return script;
}

// --- Reference counting shared by every fake object ---

// Implements IUnknown for all of `Interfaces`; objects with an empty name are
// not logged.
template <typename... Interfaces>
class Counted : public Interfaces... {
  public:
    explicit Counted(std::string name) : name_(std::move(name)) {
        if (!name_.empty()) Log("new " + name_);
    }
    // Release deletes through Counted, so the destructor must be virtual for the derived class's
    // members, such as the shared script, to be destroyed.
    virtual ~Counted() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        // An object with several interfaces has an IUnknown in each of them. Going through the
        // first one makes the cast unambiguous and gives the same address every time, by which COM
        // tells whether two pointers mean one object.
        if (iid == IID_IUnknown) *out = static_cast<IUnknown*>(static_cast<First*>(this));
        ((iid == __uuidof(Interfaces) && *out == nullptr
              ? (*out = static_cast<Interfaces*>(this), true)
              : false) ||
         ...);
        // The fold above takes the first interface whose id matches, and its cast moves the
        // pointer to that base: in Services, IClientSecurity lies at another address than
        // IWbemServices.
        if (*out == nullptr) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override {
        // Takes the result of the increment itself, so a change by another thread cannot slip into
        // the count that is logged and returned.
        const ULONG count = ++count_;
        if (!name_.empty()) Log("AddRef " + name_ + " " + std::to_string(count));
        return count;
    }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG count = --count_;
        // The line is written before the deletion, as it needs name_, and the count is returned
        // from a local because count_ is gone after delete this.
        if (!name_.empty()) Log("Release " + name_ + " " + std::to_string(count));
        if (count == 0) delete this;
        return count;
    }

  protected:
    const std::string& name() const { return name_; }

  private:
    using First = std::tuple_element_t<0, std::tuple<Interfaces...>>;
    std::string name_;
    // The creator's reference. ConnectServer, ExecQuery and Next pass it on to their caller;
    // CreateInstance and DllGetClassObject call QueryInterface first and then give it back with
    // Release.
    std::atomic<ULONG> count_{1};
};

// --- The result object ---

SAFEARRAY* StringArray(const ResultObject& spec) {
    // Element count and first index: two strings with LOWER 3 take the indices 3 and 4, and no
    // string with LOWER 5 gives an upper bound of 4, below the lower one.
    SAFEARRAYBOUND bound{static_cast<ULONG>(spec.strings.size()), spec.lower};
    SAFEARRAY* array = SafeArrayCreate(VT_BSTR, 1, &bound);
    BSTR* elements = nullptr;
    // Gives the elements as a plain C array that starts at 0 whatever the lower bound is, and
    // locks the SAFEARRAY meanwhile.
    SafeArrayAccessData(array, reinterpret_cast<void**>(&elements));
    for (size_t i = 0; i < spec.strings.size(); ++i) {
        const Element& element = spec.strings[i];
        // SafeArrayCreate zeroes the elements, so one that is skipped stays a null BSTR.
        if (!element.null) {
            // The length is passed so that NUL units inside the text survive. The array owns the
            // string, and SafeArrayDestroy frees it.
            elements[i] =
                SysAllocStringLen(element.text.data(), static_cast<UINT>(element.text.size()));
        }
    }
    // Without this the array stays locked and SafeArrayDestroy refuses to free it.
    SafeArrayUnaccessData(array);
    return array;
}

SAFEARRAY* IntArray(const ResultObject& spec) {
    SAFEARRAYBOUND bound{static_cast<ULONG>(spec.ints.size()), spec.lower};
    SAFEARRAY* array = SafeArrayCreate(VT_I4, 1, &bound);
    LONG* elements = nullptr;
    SafeArrayAccessData(array, reinterpret_cast<void**>(&elements));
    for (size_t i = 0; i < spec.ints.size(); ++i) elements[i] = spec.ints[i];
    SafeArrayUnaccessData(array);
    return array;
}

class ClassObject final : public Counted<IWbemClassObject> {
  public:
    ClassObject(std::string name, const ResultObject& spec)
        : Counted(std::move(name)), spec_(spec) {}

    HRESULT STDMETHODCALLTYPE Get(LPCWSTR name, LONG flags, VARIANT* value, CIMTYPE* type,
                                  LONG* flavor) override {
        // Fill runs before the log line because the line shows the type of the value. value->vt is
        // read only after a success, as a failing Fill leaves the VARIANT untouched.
        const HRESULT result = Fill(name, value);
        Log("Get " + this->name() + " " + Narrow(name) + " flags=" + std::to_string(flags) +
            " type=" + Pointer(type) + " flavor=" + Pointer(flavor) + " -> " +
            (SUCCEEDED(result) ? "vt=" + Hex(value->vt) : Hex(result)));
        return result;
    }

    // The class can only be created when every pure virtual method has a body. These bodies log
    // nothing, so a stray call shows only through its result.
    HRESULT STDMETHODCALLTYPE GetQualifierSet(IWbemQualifierSet**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Put(LPCWSTR, LONG, VARIANT*, CIMTYPE) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Delete(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetNames(LPCWSTR, LONG, VARIANT*, SAFEARRAY**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE BeginEnumeration(LONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Next(LONG, BSTR*, VARIANT*, CIMTYPE*, LONG*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE EndEnumeration() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPropertyQualifierSet(LPCWSTR, IWbemQualifierSet**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Clone(IWbemClassObject**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetObjectText(LONG, BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SpawnDerivedClass(LONG, IWbemClassObject**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SpawnInstance(LONG, IWbemClassObject**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CompareTo(LONG, IWbemClassObject*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPropertyOrigin(LPCWSTR, BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE InheritsFrom(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMethod(LPCWSTR, LONG, IWbemClassObject**,
                                        IWbemClassObject**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE PutMethod(LPCWSTR, LONG, IWbemClassObject*,
                                        IWbemClassObject*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE DeleteMethod(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE BeginMethodEnumeration(LONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE NextMethod(LONG, BSTR*, IWbemClassObject**,
                                         IWbemClassObject**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE EndMethodEnumeration() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMethodQualifierSet(LPCWSTR, IWbemQualifierSet**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetMethodOrigin(LPCWSTR, BSTR*) override { return E_NOTIMPL; }

  private:
    HRESULT Fill(LPCWSTR name, VARIANT* value) const {
        if (name == nullptr || std::wstring(name) != L"ConfigOptions") return WBEM_E_NOT_FOUND;
        if (spec_.kind == "getfail") return spec_.getResult;
        // Sets VT_EMPTY, which is already the whole answer for the kind empty; that is why no
        // branch below mentions it.
        VariantInit(value);
        if (spec_.kind == "null") {
            value->vt = VT_NULL;
        } else if (spec_.kind == "string") {
            value->vt = VT_BSTR;
            // ParseObject always adds one element for this kind, so at(0) finds one.
            // SysAllocString copies up to the first NUL, and '~' gives an empty string here, since
            // the null flag is not looked at.
            value->bstrVal = SysAllocString(spec_.strings.at(0).text.c_str());
        } else if (spec_.kind == "strings") {
            value->vt = VT_ARRAY | VT_BSTR;
            value->parray = StringArray(spec_);
        } else if (spec_.kind == "ints") {
            value->vt = VT_ARRAY | VT_I4;
            value->parray = IntArray(spec_);
        }
        return WBEM_S_NO_ERROR;
    }

    const ResultObject spec_;
};

// --- The enumerator ---

class Enumerator final : public Counted<IEnumWbemClassObject> {
  public:
    explicit Enumerator(std::shared_ptr<const Script> script)
        : Counted("enumerator"), script_(std::move(script)) {}

    HRESULT STDMETHODCALLTYPE Next(LONG timeout, ULONG count, IWbemClassObject** objects,
                                   ULONG* returned) override {
        Log("Next timeout=" + Hex(static_cast<ULONG>(timeout)) + " count=" + std::to_string(count));
        // Once the objects are used up, each further call gives the same end result and leaves the
        // objects array unwritten.
        if (next_ >= script_->objects.size()) {
            *returned = 0;
            return script_->end;
        }
        // Names count from 1, so next_ = 0 makes object1. The new object's single reference goes
        // to the caller.
        objects[0] = new ClassObject("object" + std::to_string(next_ + 1), script_->objects[next_]);
        ++next_;
        *returned = 1;
        return WBEM_S_NO_ERROR;
    }

    HRESULT STDMETHODCALLTYPE Reset() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE NextAsync(ULONG, IWbemObjectSink*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Clone(IEnumWbemClassObject**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Skip(LONG, ULONG) override { return E_NOTIMPL; }

  private:
    std::shared_ptr<const Script> script_;
    size_t next_ = 0;
};

// --- The services object; CoSetProxyBlanket reaches it as IClientSecurity ---

class Services final : public Counted<IWbemServices, IClientSecurity> {
  public:
    explicit Services(std::shared_ptr<const Script> script)
        : Counted("services"), script_(std::move(script)) {}

    HRESULT STDMETHODCALLTYPE SetBlanket(IUnknown* proxy, DWORD authentication, DWORD authorization,
                                         OLECHAR* principal, DWORD level, DWORD impersonation,
                                         void* identity, DWORD capabilities) override {
        // Services holds two IUnknown bases. This picks the one that a pointer to IWbemServices
        // converts to, so the log says services only when the caller passed that very pointer as
        // the proxy.
        IUnknown* self = static_cast<IWbemServices*>(this);
        Log("SetBlanket proxy=" + std::string(proxy == self ? "services" : "other") +
            " authn=" + std::to_string(authentication) + " authz=" + std::to_string(authorization) +
            " principal=" + Narrow(principal) + " level=" + std::to_string(level) +
            " impersonation=" + std::to_string(impersonation) + " identity=" + Pointer(identity) +
            " capabilities=" + std::to_string(capabilities));
        return script_->blanket;
    }
    HRESULT STDMETHODCALLTYPE QueryBlanket(IUnknown*, DWORD*, DWORD*, OLECHAR**, DWORD*, DWORD*,
                                           void**, DWORD*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CopyProxy(IUnknown*, IUnknown**) override { return E_NOTIMPL; }

    HRESULT STDMETHODCALLTYPE ExecQuery(const BSTR language, const BSTR query, LONG flags,
                                        IWbemContext* context,
                                        IEnumWbemClassObject** enumerator) override {
        // Logged before the scripted result is looked at, so a failing query leaves its line too.
        // SysStringLen reads the length stored with the BSTR, which counts text that a NUL would
        // hide in the log.
        Log("ExecQuery " + Narrow(language) + " [" + Narrow(query) +
            "] length=" + std::to_string(query == nullptr ? 0 : SysStringLen(query)) +
            " flags=" + Hex(static_cast<ULONG>(flags)) + " context=" + Pointer(context));
        *enumerator = nullptr;
        // Only a failure code counts. With a success code other than 0 the enumerator is still
        // made and the call returns WBEM_S_NO_ERROR.
        if (FAILED(script_->query)) return script_->query;
        *enumerator = new Enumerator(script_);
        // The enumerator has its own share of the script, so the caller may release the services
        // object first, as the query does.
        return WBEM_S_NO_ERROR;
    }

    HRESULT STDMETHODCALLTYPE OpenNamespace(const BSTR, LONG, IWbemContext*, IWbemServices**,
                                            IWbemCallResult**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CancelAsyncCall(IWbemObjectSink*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryObjectSink(LONG, IWbemObjectSink**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetObject(const BSTR, LONG, IWbemContext*, IWbemClassObject**,
                                        IWbemCallResult**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetObjectAsync(const BSTR, LONG, IWbemContext*,
                                             IWbemObjectSink*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE PutClass(IWbemClassObject*, LONG, IWbemContext*,
                                       IWbemCallResult**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE PutClassAsync(IWbemClassObject*, LONG, IWbemContext*,
                                            IWbemObjectSink*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE DeleteClass(const BSTR, LONG, IWbemContext*,
                                          IWbemCallResult**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE DeleteClassAsync(const BSTR, LONG, IWbemContext*,
                                               IWbemObjectSink*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CreateClassEnum(const BSTR, LONG, IWbemContext*,
                                              IEnumWbemClassObject**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CreateClassEnumAsync(const BSTR, LONG, IWbemContext*,
                                                   IWbemObjectSink*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE PutInstance(IWbemClassObject*, LONG, IWbemContext*,
                                          IWbemCallResult**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE PutInstanceAsync(IWbemClassObject*, LONG, IWbemContext*,
                                               IWbemObjectSink*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE DeleteInstance(const BSTR, LONG, IWbemContext*,
                                             IWbemCallResult**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE DeleteInstanceAsync(const BSTR, LONG, IWbemContext*,
                                                  IWbemObjectSink*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CreateInstanceEnum(const BSTR, LONG, IWbemContext*,
                                                 IEnumWbemClassObject**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CreateInstanceEnumAsync(const BSTR, LONG, IWbemContext*,
                                                      IWbemObjectSink*) override {
        return E_NOTIMPL;
    }
    // Only ExecQuery follows the script; a query changed to the asynchronous form gets E_NOTIMPL
    // here.
    HRESULT STDMETHODCALLTYPE ExecQueryAsync(const BSTR, const BSTR, LONG, IWbemContext*,
                                             IWbemObjectSink*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE ExecNotificationQuery(const BSTR, const BSTR, LONG, IWbemContext*,
                                                    IEnumWbemClassObject**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE ExecNotificationQueryAsync(const BSTR, const BSTR, LONG,
                                                         IWbemContext*, IWbemObjectSink*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE ExecMethod(const BSTR, const BSTR, LONG, IWbemContext*,
                                         IWbemClassObject*, IWbemClassObject**,
                                         IWbemCallResult**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE ExecMethodAsync(const BSTR, const BSTR, LONG, IWbemContext*,
                                              IWbemClassObject*, IWbemObjectSink*) override {
        return E_NOTIMPL;
    }

  private:
    std::shared_ptr<const Script> script_;
};

// --- The locator and its class factory ---

class Locator final : public Counted<IWbemLocator> {
  public:
    explicit Locator(std::shared_ptr<const Script> script)
        : Counted("locator"), script_(std::move(script)) {}

    HRESULT STDMETHODCALLTYPE ConnectServer(const BSTR resource, const BSTR user,
                                            const BSTR password, const BSTR locale, LONG flags,
                                            const BSTR authority, IWbemContext* context,
                                            IWbemServices** services) override {
        Log("ConnectServer " + Narrow(resource) + " user=" + Narrow(user) + " password=" +
            Narrow(password) + " locale=" + Narrow(locale) + " flags=" + std::to_string(flags) +
            " authority=" + Narrow(authority) + " context=" + Pointer(context));
        *services = nullptr;
        // The services pointer is already null at this point, so a caller finds no stale one after
        // a failure.
        if (FAILED(script_->connect)) return script_->connect;
        *services = new Services(script_);
        return WBEM_S_NO_ERROR;
    }

  private:
    std::shared_ptr<const Script> script_;
};

class LocatorFactory final : public Counted<IClassFactory> {
  public:
    // The empty name keeps the factory out of the log, where its counts would depend on how COM
    // itself handles it.
    LocatorFactory() : Counted(std::string()) {}

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        *out = nullptr;
        // Comes before the checks because the log line includes the scripted result. Reading here
        // also lets a test change the script between two queries.
        auto script = ReadScript();
        Log("CreateInstance outer=" + Pointer(outer) + " -> " + Hex(script->create));
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        if (FAILED(script->create)) return script->create;
        auto* locator = new Locator(std::move(script));
        // The count goes from 1 to 2 here and back to 1 below, which leaves just the caller's
        // reference. For an unknown interface id no reference is added, and Release then deletes
        // the locator.
        const HRESULT result = locator->QueryInterface(iid, out);
        locator->Release();
        return result;
    }
    // Keeps no lock count, since DllCanUnloadNow refuses the unloading in any case.
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

}  // namespace

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    *out = nullptr;
    if (clsid != CLSID_WbemLocator) return CLASS_E_CLASSNOTAVAILABLE;
    // Each request gets its own factory, with the same exchange of references as in
    // CreateInstance, so nothing stays behind when the caller releases it.
    auto* factory = new LocatorFactory;
    const HRESULT result = factory->QueryInterface(iid, out);
    factory->Release();
    return result;
}

// Stays loaded for the life of the process.
extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() {
    // S_FALSE means no. The DLL keeps no count of its live objects, and unloading it under one of
    // them would leave that object's methods without code.
    return S_FALSE;
}
