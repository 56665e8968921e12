// The names by which the ignition service is installed and found, and its
// files beside it: the program, its management and the tests use these.
#pragma once

namespace qvignition::service {

constexpr wchar_t kServiceName[] = L"qvignition";
constexpr char kServiceNameNarrow[] = "qvignition";
constexpr wchar_t kServiceDisplayName[] = L"qvignition ignition service";
constexpr wchar_t kServiceDescription[] =
    L"Shuts the vehicle PC down cleanly once the ignition has been off for the configured "
    L"delay, and tells applications about the ignition through \\\\.\\pipe\\qvignition.";
// Beside qvignition-cli.exe, and after installation beside each other.
constexpr wchar_t kServiceExecutable[] = L"qvignition-service.exe";
constexpr wchar_t kServiceConfigFile[] = L"qvignition-service.json";
constexpr wchar_t kServiceStateFile[] = L"qvignition-service.state";
constexpr char kServiceDefaultLog[] = "qvignition-service.log";

// The service's events for applications: one JSON line each, to at most
// kEventPipeMostClients clients at once.
constexpr wchar_t kEventPipeName[] = L"\\\\.\\pipe\\qvignition";
constexpr char kEventPipeNameNarrow[] = "\\\\.\\pipe\\qvignition";
constexpr unsigned kEventPipeMostClients = 64;

// Holds for running work: one JSON request and one reply per line, for at
// most kControlPipeMostClients connections at once.
constexpr wchar_t kControlPipeName[] = L"\\\\.\\pipe\\qvignition-control";
constexpr char kControlPipeNameNarrow[] = "\\\\.\\pipe\\qvignition-control";
constexpr unsigned kControlPipeMostClients = 64;

// How long `qvignition-cli service start` waits for the service to run, in
// milliseconds. The service checks what it depends on before it reports
// running, one step after the other, each reported with a wait hint of
// kStartStepWaitHint: all of them together stay within this.
constexpr unsigned long kStartWaitLimit = 30000;
constexpr unsigned long kStartStepWaitHint = 3000;

// How long the service asks for when it stops, in milliseconds (also its
// pre-shutdown time): stopping ends a running command (up to 5 s for its
// processes to go) and the event clients' writes (up to 5 s).
constexpr unsigned long kStopWaitHint = 15000;

}  // namespace qvignition::service
