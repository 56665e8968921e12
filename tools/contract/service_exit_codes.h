// How qvignition-service.exe ends: its exit code in console mode, and under the
// service control manager its service-specific exit code (the Win32 exit code
// is then ERROR_SERVICE_SPECIFIC_ERROR, 1066), shown by `sc query qvignition`.
#pragma once

namespace qvignition::service {

constexpr int kExitStopped = 0;
// Windows refused something the service cannot run without (an event, the
// service control manager's connection).
constexpr int kExitWindowsFault = 1;
// Bad arguments, or started with none outside the service control manager.
constexpr int kExitUsage = 2;
// The configuration file cannot be read or has faults; each one is logged.
constexpr int kExitConfigurationRefused = 3;
// The configuration file or the service's folder may be written by a principal
// other than SYSTEM, Administrators, TrustedInstaller or its owner.
constexpr int kExitUnsafeAccess = 4;

}  // namespace qvignition::service
