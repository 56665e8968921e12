/*
 * Swaps entries of platform::comCalls for wrappers that forward to the real COM functions while
 * logging calls to a temp file or tracking BSTRs, then parses that file to answer questions about
 * order, leaks and ownership. FakeWmi hands the same log path to the fake locator through the
 * environment, so both sides' lines form one sequence. The wrappers are plain functions without an
 * object, so the log path and the BSTR set are globals, and only one recorder may be in scope at a
 * time.
 */
#include "tests/windows/wmi_fixture.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace qvignition::test {

namespace {

// The log of the recorder in scope, and the BSTRs the query holds.
std::string recordingLog;
// Keyed by address: a string leaves the set when freed, so a reused address counts afresh.
std::set<BSTR> liveBstrs;

// GetTempFileNameA also creates the file, so a log that has no lines yet can still be opened and
// reads as empty.
std::string TempFile(const char* prefix) {
    char folder[MAX_PATH];
    GetTempPathA(sizeof folder, folder);
    char path[MAX_PATH];
    GetTempFileNameA(folder, prefix, 0, path);
    return path;
}

void Record(const std::string& line) {
    // Opened in append mode and closed for each line, so the line can be read back at once and
    // other writers can append in between.
    if (FILE* log = std::fopen(recordingLog.c_str(), "a")) {
        std::fprintf(log, "%s\n", line.c_str());
        std::fclose(log);
    }
}

std::string Hex(HRESULT value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(value));
    return text;
}

// Addresses differ from run to run; this form can be compared with fixed text.
std::string Pointer(const void* pointer) {
    return pointer == nullptr ? "null" : "set";
}

// ASCII text of a wide string; other units as '?'.
std::string Narrow(const wchar_t* text) {
    std::string narrow;
    for (; text != nullptr && *text != 0; ++text) {
        narrow += *text < 0x80 ? static_cast<char>(*text) : '?';
    }
    return narrow;
}

std::string Guid(REFGUID guid) {
    // The braced form takes 38 characters and a terminator, so 40 units are enough.
    wchar_t text[40];
    StringFromGUID2(guid, text, 40);
    return Narrow(text);
}

HRESULT WINAPI RecordInitialize(void* reserved, DWORD mode) {
    const HRESULT result = ::CoInitializeEx(reserved, mode);
    Record("CoInitializeEx reserved=" + Pointer(reserved) + " mode=" + std::to_string(mode) +
           " -> " + Hex(result));
    return result;
}

HRESULT WINAPI RecordSecurity(PSECURITY_DESCRIPTOR descriptor, LONG services,
                              SOLE_AUTHENTICATION_SERVICE* list, void* reserved1, DWORD level,
                              DWORD impersonation, void* authentication, DWORD capabilities,
                              void* reserved3) {
    const HRESULT result =
        ::CoInitializeSecurity(descriptor, services, list, reserved1, level, impersonation,
                               authentication, capabilities, reserved3);
    Record("CoInitializeSecurity descriptor=" + Pointer(descriptor) + " services=" +
           std::to_string(services) + " list=" + Pointer(list) + " reserved=" + Pointer(reserved1) +
           " level=" + std::to_string(level) + " impersonation=" + std::to_string(impersonation) +
           " authentication=" + Pointer(authentication) + " capabilities=" +
           std::to_string(capabilities) + " reserved=" + Pointer(reserved3) + " -> " + Hex(result));
    return result;
}

HRESULT WINAPI RecordCreate(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid,
                            void** out) {
    const HRESULT result = ::CoCreateInstance(clsid, outer, context, iid, out);
    Record("CoCreateInstance " + Guid(clsid) + " outer=" + Pointer(outer) +
           " context=" + std::to_string(context) + " " + Guid(iid) + " -> " + Hex(result));
    return result;
}

void WINAPI RecordUninitialize() {
    ::CoUninitialize();
    Record("CoUninitialize");
}

BSTR Tracked(BSTR text) {
    if (text != nullptr) liveBstrs.insert(text);
    return text;
}

BSTR WINAPI TrackAllocation(const OLECHAR* text) {
    Record("SysAllocString " + Narrow(text));
    return Tracked(::SysAllocString(text));
}

BSTR WINAPI TrackAllocationOfLength(const OLECHAR* text, UINT length) {
    // Not logged: this text may lack a terminator, and Narrow reads up to one.
    return Tracked(::SysAllocStringLen(text, length));
}

void WINAPI TrackFree(BSTR text) {
    // Forgotten before the free, since afterwards the address may be handed out again. A null BSTR
    // is harmless in both calls.
    liveBstrs.erase(text);
    ::SysFreeString(text);
}

HRESULT WINAPI TrackElement(SAFEARRAY* array, LONG* index, void* element) {
    const HRESULT result = ::SafeArrayGetElement(array, index, element);
    VARTYPE type = VT_EMPTY;
    // For a BSTR array SafeArrayGetElement hands out a copy that the caller must free, so it
    // counts as live. Only the array's own type shows that the element may be read as a BSTR.
    if (SUCCEEDED(result) && SUCCEEDED(SafeArrayGetVartype(array, &type)) && type == VT_BSTR) {
        Tracked(*static_cast<BSTR*>(element));
    }
    return result;
}

HRESULT WINAPI RecordDestroy(SAFEARRAY* array) {
    Record("SafeArrayDestroy array=" + Pointer(array));
    return ::SafeArrayDestroy(array);
}

HRESULT WINAPI RecordClear(VARIANTARG* value) {
    // Empty and null variants own nothing and are not logged, which keeps UnfreedValues in
    // balance. The type has to be read first, because VariantClear resets it to VT_EMPTY.
    if (value->vt != VT_EMPTY && value->vt != VT_NULL) {
        Record("VariantClear vt=" + std::to_string(value->vt));
    }
    return ::VariantClear(value);
}

// CallLines drops lines with other first words, such as "SysAllocString" or "new", except for
// final releases; Log still returns them.
const std::set<std::string> kCallNames = {"CoInitializeEx",
                                          "CoInitializeSecurity",
                                          "CoCreateInstance",
                                          "SafeArrayDestroy",
                                          "VariantClear",
                                          "CoUninitialize",
                                          "CreateInstance",
                                          "ConnectServer",
                                          "SetBlanket",
                                          "ExecQuery",
                                          "Next",
                                          "Get"};

std::string FirstWord(const std::string& line) {
    // A line without a space, such as "CoUninitialize", comes back whole: find gives npos, and
    // substr then takes everything.
    return line.substr(0, line.find(' '));
}

// "Release NAME 0" -> NAME; empty for any other line.
std::string LastRelease(const std::string& line) {
    std::istringstream words(line);
    std::string call, name, count;
    words >> call >> name >> count;
    return call == "Release" && count == "0" ? name : std::string();
}

}  // namespace

ComCallRecorder::ComCallRecorder() : logPath_(TempFile("qvw")), saved_(platform::comCalls) {
    recordingLog = logPath_;
    // Strings left over from an earlier recorder must not count against this one.
    liveBstrs.clear();
    platform::comCalls.CoInitializeEx = RecordInitialize;
    platform::comCalls.CoInitializeSecurity = RecordSecurity;
    platform::comCalls.CoCreateInstance = RecordCreate;
    platform::comCalls.CoUninitialize = RecordUninitialize;
    platform::comCalls.SysAllocString = TrackAllocation;
    platform::comCalls.SysAllocStringLen = TrackAllocationOfLength;
    platform::comCalls.SysFreeString = TrackFree;
    platform::comCalls.SafeArrayGetElement = TrackElement;
    platform::comCalls.SafeArrayDestroy = RecordDestroy;
    platform::comCalls.VariantClear = RecordClear;
}

ComCallRecorder::~ComCallRecorder() {
    // The table goes back first; a wrapper called after the deletion would create the log file
    // again.
    platform::comCalls = saved_;
    DeleteFileA(logPath_.c_str());
}

std::vector<std::string> ComCallRecorder::Log() const {
    std::ifstream log(logPath_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> ComCallRecorder::CallLines() const {
    std::vector<std::string> calls;
    for (const std::string& line : Log()) {
        const std::string released = LastRelease(line);
        if (!released.empty()) {
            calls.push_back("release " + released);
        } else if (kCallNames.count(FirstWord(line)) != 0) {
            calls.push_back(line);
        }
    }
    return calls;
}

std::vector<std::string> ComCallRecorder::Calls() const {
    std::vector<std::string> names;
    for (const std::string& line : CallLines()) {
        // Release lines keep the object's name; "CoInitializeEx reserved=null mode=0 -> 0x1"
        // shrinks to "CoInitializeEx".
        names.push_back(line.rfind("release ", 0) == 0 ? line : FirstWord(line));
    }
    return names;
}

std::vector<std::string> ComCallRecorder::Leaked() const {
    std::vector<std::string> order;    // names in order of creation
    std::map<std::string, int> alive;  // objects of each name not released to the end
    for (const std::string& line : Log()) {
        if (line.rfind("new ", 0) == 0) {
            const std::string name = line.substr(4);
            if (alive[name]++ == 0) order.push_back(name);
        }
        const std::string released = LastRelease(line);
        // Objects that share a name are counted together: two "new" lines and one final release
        // leave 1, so the name is reported.
        if (!released.empty()) --alive[released];
    }
    std::vector<std::string> leaked;
    for (const std::string& name : order) {
        // A negative count is reported too: one object released to the end twice stands at -1.
        if (alive[name] != 0) leaked.push_back(name);
    }
    return leaked;
}

size_t ComCallRecorder::LiveBstrs() const {
    return liveBstrs.size();
}

int ComCallRecorder::UnfreedValues() const {
    // Each Get of a value that is neither empty nor null adds one, and each logged clear or
    // destroy takes one away. A Get line ending in " -> vt=0x8" followed by a VariantClear line
    // gives 1 - 1 = 0.
    int unfreed = 0;
    for (const std::string& line : Log()) {
        const std::string call = FirstWord(line);
        if (call == "VariantClear" || call == "SafeArrayDestroy") --unfreed;
        const size_t type = line.rfind(" -> vt=");
        if (call == "Get" && type != std::string::npos) {
            // Skips the 7 characters of " -> vt=". The types 0x0 and 0x1 are VT_EMPTY and VT_NULL,
            // the ones RecordClear leaves out of the log.
            const std::string vt = line.substr(type + 7);
            if (vt != "0x0" && vt != "0x1") ++unfreed;
        }
    }
    return unfreed;
}

void ComCallRecorder::ClearLog() {
    // Only the file is emptied; the BSTR set stays. Clear while no fake object or fetched value is
    // alive, or its later release is counted without its creation.
    std::ofstream(logPath_, std::ios::trunc);
}

void ExpectNoComOnThisThread() {
    // S_OK means this was the thread's first initialisation. S_FALSE, or a failure for a different
    // apartment type, means an earlier one still stands.
    const HRESULT result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    EXPECT_EQ(result, S_OK) << "COM was still initialised on this thread";
    if (SUCCEEDED(result)) CoUninitialize();
}

std::string ScriptText(const std::u16string& text) {
    if (text.empty()) return "\"\"";
    std::string script;
    for (const char16_t unit : text) {
        if (unit > 0x20 && unit < 0x7f && unit != '\\' && unit != '~' && unit != '"') {
            script += static_cast<char>(unit);
        } else {
            // A backslash, "u", four hex digits and the terminator take 7 bytes; a char16_t never
            // needs more digits.
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(unit));
            script += escape;
        }
    }
    return script;
}

FakeWmi::FakeWmi() : scriptPath_(TempFile("qvs")) {
    // The base constructor has already run, so logPath() names the recorder's file here.
    SetEnvironmentVariableA("QVFAKEWMI_SCRIPT", scriptPath_.c_str());
    SetEnvironmentVariableA("QVFAKEWMI_LOG", logPath().c_str());
}

FakeWmi::~FakeWmi() {
    SetEnvironmentVariableA("QVFAKEWMI_SCRIPT", nullptr);
    SetEnvironmentVariableA("QVFAKEWMI_LOG", nullptr);
    DeleteFileA(scriptPath_.c_str());
}

void FakeWmi::SetScript(const std::string& script) const {
    // Replaces the whole script; the temporary stream closes at the end of the statement, so the
    // text is in the file before the next query.
    std::ofstream(scriptPath_, std::ios::trunc) << script;
}

}  // namespace qvignition::test
