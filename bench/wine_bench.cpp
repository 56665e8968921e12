// qvignition.dll under Wine, optimised, against the simulator in its
// in-memory mode. Each measurement runs side by side with its baseline in one
// process and prints "name,nanoseconds" lines of medians:
//   wine_bench steady ROUNDS BATCH   GetIgnitionData(0) against the bare
//                                    open-read-close of the same functions
//   wine_bench first BYTES ROUNDS    the first query with a cached identity
//                                    against parsing the same profile alone,
//                                    with and without the reads it must make;
//                                    those also right after the DLL was loaded
//   wine_bench derived ROUNDS        the first query that derives the identity
//                                    from the board query, against the cached
//                                    one right after it, in the same prefix
// The DLL is loaded afresh for every first query, so its state is as just
// loaded; the profile and the registry cache are set by the program itself.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench/generated_profile.h"
#include "harness/windows/identity_registry.h"
#include "platform/platform.h"

namespace qvignition::bench {
namespace {

using Clock = std::chrono::steady_clock;

double Nanoseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::nano>(duration).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void Print(const char* name, const std::vector<double>& samples) {
    std::printf("%s,%.1f\n", name, Median(samples));
}

[[noreturn]] void Fail(const std::string& why) {
    std::fprintf(stderr, "wine_bench: %s\n", why.c_str());
    std::exit(1);
}

// qvignition.dll loaded for the life of the object; unloaded after it, so
// that the next load starts as a fresh process would.
class Library {
  public:
    Library() : module_(LoadLibraryW(L"qvignition.dll")) {
        if (!module_) Fail("cannot load qvignition.dll");
    }
    ~Library() {
        FreeLibrary(module_);
        if (GetModuleHandleW(L"qvignition.dll")) Fail("qvignition.dll stayed loaded");
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    template <typename Function>
    Function* Get(const char* name) const {
        const FARPROC address = GetProcAddress(module_, name);
        if (!address) Fail(std::string("no export ") + name);
        return reinterpret_cast<Function*>(reinterpret_cast<void (*)()>(address));
    }

  private:
    HMODULE module_;
};

std::wstring ExecutableFolder() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    const std::wstring text(path, length);
    return text.substr(0, text.rfind(L'\\'));
}

void WriteWholeFile(const std::wstring& path, const std::string& text) {
    const std::unique_ptr<FILE, int (*)(FILE*)> file(_wfopen(path.c_str(), L"wb"), &std::fclose);
    if (!file || std::fwrite(text.data(), 1, text.size(), file.get()) != text.size()) {
        Fail("cannot write a file beside the program");
    }
}

std::wstring ProfilePath() {
    const std::wstring name(kBoardName16,
                            kBoardName16 + std::char_traits<char16_t>::length(kBoardName16));
    return ExecutableFolder() + L"\\QvignitionProfile\\QvignitionProfile[" + name + L"].json";
}

void WriteProfile(const std::string& text) {
    CreateDirectoryW((ExecutableFolder() + L"\\QvignitionProfile").c_str(), nullptr);
    WriteWholeFile(ProfilePath(), text);
}

void CacheIdentity() {
    if (!harness::CacheIdentity(kBoardName16, kBoardSerial16)) {
        Fail("cannot write the registry cache");
    }
}

// An empty cache key: the library derives the identity and stores it there.
void ForgetIdentity() {
    const harness::IdentityKey key;
    key.Delete();
    if (!key.Create()) Fail("cannot make the registry cache key");
}

// Time of one first query of a freshly loaded library.
double FirstQuery() {
    const Library library;
    const auto count = library.Get<int32_t()>("GetIgnitionCount");
    const auto start = Clock::now();
    const int32_t ports = count();
    const double time = Nanoseconds(Clock::now() - start);
    if (ports != kBoardPorts) Fail("the first query gave " + std::to_string(ports));
    return time;
}

template <typename Work>
double Timed(Work work) {
    const auto start = Clock::now();
    work();
    return Nanoseconds(Clock::now() - start);
}

template <typename Call>
double PerCall(int batch, Call call) {
    const auto start = Clock::now();
    for (int i = 0; i < batch; ++i) call();
    return Nanoseconds(Clock::now() - start) / batch;
}

void Steady(int rounds, int batch) {
    WriteProfile(GeneratedProfile(1024));
    CacheIdentity();
    const Library library;
    const auto data = library.Get<int32_t(int32_t)>("GetIgnitionData");
    if (library.Get<int32_t()>("GetIgnitionCount")() != kBoardPorts) Fail("no ports");
    volatile int32_t sink = 0;
    std::vector<double> bare, queries, overheads;
    for (int round = 0; round < rounds; ++round) {
        bare.push_back(PerCall(batch, [&] {
            platform::GeneralIoOpen();
            uint32_t value = 0;
            platform::GeneralIoRead(kReadPort, &value);
            platform::GeneralIoClose();
            sink = sink + static_cast<int32_t>(value & 1u);
        }));
        queries.push_back(PerCall(batch, [&] { sink = sink + data(0); }));
        overheads.push_back(queries.back() - bare.back());
    }
    Print("bare_open_read_close", bare);
    Print("steady_get_ignition_data", queries);
    Print("overhead_per_read", overheads);
}

void First(size_t bytes, int rounds) {
    const std::string text = GeneratedProfile(bytes);
    WriteProfile(text);
    CacheIdentity();
    const std::wstring path = ProfilePath();
    const std::u16string path16(path.begin(), path.end());
    const auto readAndParse = [&] {
        const std::string read = ReadAsTheLibraryMust(path16);
        if (read != text) Fail("cannot read the profile as the library does");
        const nlohmann::json document = nlohmann::json::parse(read);
    };
    std::vector<double> parses, readsAndParses, afterLoads, firsts;
    for (int round = 0; round < rounds; ++round) {
        // Each document is destroyed within its time, as the library's is.
        parses.push_back(
            Timed([&] { const nlohmann::json document = nlohmann::json::parse(text); }));
        readsAndParses.push_back(Timed(readAndParse));
        {
            // The same work in the state a first query meets: the DLL just loaded.
            const Library library;
            afterLoads.push_back(Timed(readAndParse));
        }
        firsts.push_back(FirstQuery());
    }
    const std::string size = "/" + std::to_string(bytes);
    Print(("bare_parse" + size).c_str(), parses);
    Print(("bare_reads_and_parse" + size).c_str(), readsAndParses);
    Print(("bare_reads_and_parse_after_load" + size).c_str(), afterLoads);
    Print(("first_query_cached" + size).c_str(), firsts);
}

void Derived(int rounds) {
    WriteProfile(GeneratedProfile(1024));
    const std::wstring script = ExecutableFolder() + L"\\board-query.txt";
    WriteWholeFile(script, std::string("object strings 0 ") + kBoardString + "\n");
    SetEnvironmentVariableW(L"QVFAKEWMI_SCRIPT", script.c_str());
    std::vector<double> derived, cached;
    for (int round = 0; round < rounds; ++round) {
        ForgetIdentity();
        derived.push_back(FirstQuery());
        cached.push_back(FirstQuery());  // the derivation cached the identity
    }
    // Named apart from the cached first query of "first", which runs in
    // another prefix: each row compares figures of one run.
    Print("first_query_derived/1024", derived);
    Print("first_query_cached_after_derived/1024", cached);
}

}  // namespace
}  // namespace qvignition::bench

int main(int argc, char** argv) {
    using namespace qvignition::bench;
    const std::string command = argc > 1 ? argv[1] : "";
    const auto number = [&](int at) { return argc > at ? std::atoll(argv[at]) : 0; };
    if (command == "steady" && number(2) > 0 && number(3) > 0) {
        Steady(static_cast<int>(number(2)), static_cast<int>(number(3)));
    } else if (command == "first" && number(2) > 0 && number(3) > 0) {
        First(static_cast<size_t>(number(2)), static_cast<int>(number(3)));
    } else if (command == "derived" && number(2) > 0) {
        Derived(static_cast<int>(number(2)));
    } else {
        Fail("usage: wine_bench steady ROUNDS BATCH | first BYTES ROUNDS | derived ROUNDS");
    }
    return 0;
}
