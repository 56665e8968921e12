// The library on the fake platform, optimised: a steady-state read against the
// bare general-I/O calls it makes, and the first query against parsing the
// same profile with the JSON library alone. The service's configuration check
// of a text just under its size limit against the JSON library's parse of it.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "bench/generated_profile.h"
#include "harness/native/native_host.h"
#include "platform/fake/fake_platform.h"
#include "platform/platform.h"
#include "qvignition.h"
#include "tools/contract/service_config.h"

namespace qvignition::bench {
namespace {

// A host whose board is the benchmarked one; the identity cached or, when
// not, derived from the board query at every attempt (no key to cache it in).
bool UseHost(const std::string& profile, bool cachedIdentity) {
    harness::ResetHost();
    auto& io = fake::Get().io;
    io.logCalls = false;
    io.ports[kReadPort] = 0x01;
    if (cachedIdentity) {
        harness::SetCachedIdentity(kBoardName16, kBoardSerial16);
    } else {
        fake::Get().board.strings = {kBoardString};
    }
    harness::PlaceProfile(kBoardName16, profile);
    const bool initialises = GetIgnitionCount() == kBoardPorts;
    harness::ResetLibrary();
    return initialises;
}

void BareOpenReadClose(benchmark::State& state) {
    UseHost(GeneratedProfile(1024), true);
    for (auto _ : state) {
        platform::GeneralIoOpen();
        uint32_t value = 0;
        platform::GeneralIoRead(kReadPort, &value);
        platform::GeneralIoClose();
        benchmark::DoNotOptimize(value & 1u);
    }
}

void SteadyGetIgnitionData(benchmark::State& state) {
    if (!UseHost(GeneratedProfile(1024), true)) state.SkipWithError("profile not taken");
    GetIgnitionCount();
    for (auto _ : state) benchmark::DoNotOptimize(GetIgnitionData(0));
}

void BareParse(benchmark::State& state) {
    const std::string text = GeneratedProfile(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        nlohmann::json document = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The parse with the registry and file reads a first query must make.
void BareReadsAndParse(benchmark::State& state) {
    const std::string text = GeneratedProfile(static_cast<size_t>(state.range(0)));
    UseHost(text, true);
    const std::u16string path =
        std::u16string(harness::kProfileFolder) + u"QvignitionProfile[" + kBoardName16 + u"].json";
    for (auto _ : state) {
        nlohmann::json document = nlohmann::json::parse(ReadAsTheLibraryMust(path));
        benchmark::DoNotOptimize(document);
    }
}

// Every iteration is a first query of a library as just loaded.
void FirstQuery(benchmark::State& state, bool cachedIdentity) {
    const std::string text = GeneratedProfile(static_cast<size_t>(state.range(0)));
    if (!UseHost(text, cachedIdentity)) state.SkipWithError("profile not taken");
    for (auto _ : state) {
        harness::ResetLibrary();
        benchmark::DoNotOptimize(GetIgnitionCount());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void FirstQueryCachedIdentity(benchmark::State& state) {
    FirstQuery(state, true);
}
void FirstQueryDerivedIdentity(benchmark::State& state) {
    FirstQuery(state, false);
}

// A configuration just under the size limit made of unknown keys, one a line:
// a fault each, with its place.
std::string UnknownKeysConfig() {
    std::string text = "{\n";
    for (size_t key = 0;; ++key) {
        const std::string member = "  \"unknown_key_" + std::to_string(key) + "\": 1,\n";
        if (text.size() + member.size() + 20 > service::kConfigSizeLimit) break;
        text += member;
    }
    return text + "  \"dry_run\": true\n}\n";
}

void BareParseUnknownKeys(benchmark::State& state) {
    const std::string text = UnknownKeysConfig();
    for (auto _ : state) {
        nlohmann::json document = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void CheckConfigUnknownKeys(benchmark::State& state) {
    const std::string text = UnknownKeysConfig();
    if (service::ParseServiceConfig(text).faults.empty()) state.SkipWithError("no faults found");
    for (auto _ : state) {
        const service::ConfigReading reading = service::ParseServiceConfig(text);
        benchmark::DoNotOptimize(reading.faults.size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BareOpenReadClose);
BENCHMARK(SteadyGetIgnitionData);
BENCHMARK(BareParse)->Arg(1 << 10)->Arg(100 << 10)->Arg(10 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BareReadsAndParse)
    ->Arg(1 << 10)
    ->Arg(100 << 10)
    ->Arg(10 << 20)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(FirstQueryCachedIdentity)
    ->Arg(1 << 10)
    ->Arg(100 << 10)
    ->Arg(10 << 20)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(FirstQueryDerivedIdentity)->Arg(1 << 10)->Unit(benchmark::kMicrosecond);
BENCHMARK(BareParseUnknownKeys)->Unit(benchmark::kMillisecond);
BENCHMARK(CheckConfigUnknownKeys)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qvignition::bench

BENCHMARK_MAIN();
