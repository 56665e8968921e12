// The board query through WMI: ConfigOptions of every Win32_BaseBoard instance.
#include <wbemidl.h>
#include <windows.h>
#include <wrl/client.h>

#include <cstdint>
#include <cwchar>

#include "console/console_lines.h"
#include "platform/platform.h"
#include "platform/windows/com_calls.h"

namespace qvignition::platform {

// One table for the whole process: a replaced entry stays in force for every later query until it
// is restored.
ComCalls comCalls;

namespace {

using Microsoft::WRL::ComPtr;

constexpr wchar_t kNamespace[] = L"ROOT\\CIMV2";
constexpr wchar_t kQueryLanguage[] = L"WQL";
constexpr wchar_t kQueryTemplate[] = L"SELECT * FROM %ls";
constexpr wchar_t kBoardClass[] = L"Win32_BaseBoard";
constexpr wchar_t kProperty[] = L"ConfigOptions";
// Room for the finished query with its terminator: 14 units of "SELECT * FROM " and 15 of the
// class name make 29, so 30 are used.
constexpr size_t kQueryUnits = 128;

// Balances the query's CoInitializeEx once everything it held is released.
class ComInitialization {
  public:
    ComInitialization() = default;
    // COM counts initializations per thread, and S_FALSE from an already initialized thread counts
    // too, so each success needs this one call.
    ~ComInitialization() { comCalls.CoUninitialize(); }
    ComInitialization(const ComInitialization&) = delete;
    ComInitialization& operator=(const ComInitialization&) = delete;
};

// Owns one BSTR and frees it on every way out, exceptions included; SysFreeString accepts null.
// Use out() only while the object holds null, since the callee overwrites the pointer without
// freeing what was there.
class Bstr {
  public:
    explicit Bstr(BSTR text = nullptr) : text_(text) {}
    ~Bstr() { comCalls.SysFreeString(text_); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;

    BSTR get() const { return text_; }
    BSTR* out() { return &text_; }

  private:
    BSTR text_;
};

// Throws as on exhausted memory when the BSTR could not be made.
BSTR Made(BSTR text) {
    // SysAllocString and SysAllocStringLen report failure only by returning null. An empty text
    // still gives a non-null BSTR, so it passes.
    if (text == nullptr) throw ComError(E_OUTOFMEMORY);
    return text;
}

// Owns whatever a call stores in the VARIANT, and VariantClear frees it according to its type tag.
// Starting as VT_EMPTY makes the destructor harmless when nothing was stored.
class Variant {
  public:
    Variant() : value_{} {}  // VT_EMPTY
    ~Variant() { comCalls.VariantClear(&value_); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;

    VARIANT* get() { return &value_; }
    VARTYPE type() const { return value_.vt; }
    // Hands the array over to the caller, who destroys it.
    SAFEARRAY* TakeArray() {
        // `parray` shares a union with the other value kinds, so check for VT_ARRAY before calling
        // this. Resetting the tag to VT_EMPTY keeps the destructor from destroying the array a
        // second time.
        SAFEARRAY* array = value_.parray;
        value_.parray = nullptr;
        value_.vt = VT_EMPTY;
        return array;
    }

  private:
    VARIANT value_;
};

// Sole owner of an array taken out of a Variant. Destroying an array of BSTRs also frees the
// strings in it.
class SafeArray {
  public:
    explicit SafeArray(SAFEARRAY* array) : array_(array) {}
    ~SafeArray() { comCalls.SafeArrayDestroy(array_); }
    SafeArray(const SafeArray&) = delete;
    SafeArray& operator=(const SafeArray&) = delete;

    SAFEARRAY* get() const { return array_; }

  private:
    SAFEARRAY* array_;
};

void ReportFailure(console::LineSink& lines, const char* step, HRESULT code) {
    lines.Take(console::StepFailed(step, static_cast<uint32_t>(code)));
}

// The element's text up to its first NUL unit in the ANSI code page, cut to at
// most one byte per UTF-16 unit. The whole text is converted first: in a
// multibyte code page a buffer of one byte per unit may be too small for it.
std::string AnsiEntry(BSTR element) {
    // A null BSTR stands for an empty string by convention, so it gives an empty entry instead of
    // an error.
    if (element == nullptr) return std::string();
    // SysStringLen bounds the search, so the scan stays inside the string even without a NUL. For
    // the four units A, B, NUL, C the result is 2.
    const UINT units = static_cast<UINT>(wcsnlen(element, comCalls.SysStringLen(element)));
    const Bstr text(Made(comCalls.SysAllocStringLen(element, units)));
    // Must come before the conversion, which fails on a length of zero and would make an empty
    // entry throw.
    if (units == 0) return std::string();
    const auto convert = [&text, units](char* out, int size) {
        const int bytes = comCalls.WideCharToMultiByte(
            CP_ACP, 0, text.get(), static_cast<int>(units), out, size, nullptr, nullptr);
        // With at least one unit to convert, a result of 0 can only be a failure. GetLastError is
        // read at once, before another call can change it.
        if (bytes == 0) throw ComError(HRESULT_FROM_WIN32(GetLastError()));
        return bytes;
    };
    // The first call, with size 0, only returns the bytes needed; the second fills the buffer.
    std::string entry(static_cast<size_t>(convert(nullptr, 0)), '\0');
    entry.resize(static_cast<size_t>(convert(entry.data(), static_cast<int>(entry.size()))));
    // The limit counts bytes, not characters: two units that take two bytes each convert to 4
    // bytes and are cut to 2.
    if (entry.size() > units) entry.resize(units);
    return entry;
}

void AppendStrings(SAFEARRAY* array, std::vector<std::string>& list) {
    LONG lower = 0;
    // An array without elements reports an upper bound one below its lower bound, so the walk
    // makes no pass.
    LONG upper = -1;
    if (FAILED(comCalls.SafeArrayGetLBound(array, 1, &lower)) ||
        FAILED(comCalls.SafeArrayGetUBound(array, 1, &upper))) {
        return;
    }
    // A 64-bit counter, so that an upper bound of LONG_MAX ends the walk.
    for (int64_t index = lower; index <= upper; ++index) {
        // Narrowing loses nothing, because `index` lies between two LONG bounds here.
        LONG position = static_cast<LONG>(index);
        // SafeArrayGetElement hands out a copy of the string that the caller must free, so each
        // pass has its own owner.
        Bstr element;
        const HRESULT fetched = comCalls.SafeArrayGetElement(array, &position, element.out());
        // Entries appended before the failure stay in `list`.
        if (FAILED(fetched)) throw ComError(fetched);
        list.push_back(AnsiEntry(element.get()));
    }
}

void AppendConfigOptions(IWbemClassObject& object, std::vector<std::string>& list,
                         console::LineSink& lines) {
    const Bstr property(Made(comCalls.SysAllocString(kProperty)));
    Variant value;
    // A board whose property cannot be read is passed over without a console line, and the query
    // goes on to the next one.
    if (FAILED(object.Get(property.get(), 0, value.get(), nullptr, nullptr))) return;
    const VARTYPE type = value.type();
    if (type == VT_EMPTY || type == VT_NULL) {
        lines.Take(type == VT_NULL ? console::kConfigOptionsNull : console::kConfigOptionsEmpty);
        return;
    }
    if ((type & VT_ARRAY) == 0) return;
    // Taken before the element type is checked, so an array of any other type is destroyed as
    // well.
    const SafeArray array(value.TakeArray());
    // WMI declares ConfigOptions as strings; elements of any other type are skipped.
    if ((type & VT_TYPEMASK) == VT_BSTR) AppendStrings(array.get(), list);
}

}  // namespace

void QueryConfigOptions(std::vector<std::string>& list, console::LineSink& lines) {
    // Fails with RPC_E_CHANGED_MODE on a thread that is already in a single-threaded apartment. A
    // failed call must not be balanced, hence the return before the guard is made.
    HRESULT result = comCalls.CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(result)) {
        ReportFailure(lines, console::kComInitializationFailed, result);
        return;
    }
    // Declared ahead of the interface pointers, so that it is destroyed after them: COM has to
    // stay initialized until the last one is released.
    const ComInitialization initialization;

    result =
        comCalls.CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                      RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
    // RPC_E_TOO_LATE: the process's security was set already.
    if (FAILED(result) && result != RPC_E_TOO_LATE) {
        ReportFailure(lines, console::kSecurityFailed, result);
        return;
    }

    // Released in reverse order of declaration: services, locator, enumerator.
    ComPtr<IEnumWbemClassObject> enumerator;
    ComPtr<IWbemLocator> locator;
    ComPtr<IWbemServices> services;

    result = comCalls.CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER,
                                       IID_IWbemLocator,
                                       reinterpret_cast<void**>(locator.GetAddressOf()));
    if (FAILED(result)) {
        ReportFailure(lines, console::kLocatorFailed, result);
        return;
    }

    {
        // The inner block frees the BSTR as soon as the call returns; `result` is checked outside
        // it.
        const Bstr resource(Made(comCalls.SysAllocString(kNamespace)));
        result = locator->ConnectServer(resource.get(), nullptr, nullptr, nullptr, 0, nullptr,
                                        nullptr, services.GetAddressOf());
    }
    if (FAILED(result)) {
        ReportFailure(lines, console::kConnectFailed, result);
        return;
    }

    // Sets how calls through this proxy authenticate and lets WMI impersonate the caller; it has
    // to precede ExecQuery, which goes through the same proxy.
    result = comCalls.CoSetProxyBlanket(services.Get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE,
                                        nullptr, RPC_C_AUTHN_LEVEL_CALL,
                                        RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
    if (FAILED(result)) {
        ReportFailure(lines, console::kProxyBlanketFailed, result);
        return;
    }

    {
        wchar_t queryText[kQueryUnits];
        swprintf(queryText, kQueryUnits, kQueryTemplate, kBoardClass);
        const Bstr language(Made(comCalls.SysAllocString(kQueryLanguage)));
        const Bstr query(Made(comCalls.SysAllocString(queryText)));
        // With WBEM_FLAG_RETURN_IMMEDIATELY the call returns before the instances are collected,
        // so the waiting happens in Next. Forward-only enumeration cannot be rewound, and each
        // board is seen once.
        result = services->ExecQuery(language.get(), query.get(),
                                     WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr,
                                     enumerator.GetAddressOf());
    }
    if (FAILED(result)) {
        ReportFailure(lines, console::kBoardQueryFailed, result);
        return;
    }

    for (;;) {
        // A new pointer each pass releases the previous board before the next is fetched.
        ComPtr<IWbemClassObject> object;
        ULONG returned = 0;
        enumerator->Next(static_cast<LONG>(WBEM_INFINITE), 1, object.GetAddressOf(), &returned);
        // The count decides, not the status: Next leaves it at 0 when no board is left, and
        // `object` is then null and must not be dereferenced.
        if (returned == 0) break;
        AppendConfigOptions(*object.Get(), list, lines);
    }
}

}  // namespace qvignition::platform
