/*
 * Builds what starting a user's command through the system's cmd.exe takes: the quoted command
 * line, and the start-up information with the standard handles. A child process can use those
 * handles only if they are inheritable, which is why InheritableCopy makes such a duplicate.
 */
#include "tools/common/windows/shell_command.h"

#include "tools/common/windows/windows_text.h"

namespace qvignition::tools {

// With /s, cmd.exe drops only the outermost pair of quotes, so "C:\a b\x.exe" "y" keeps its own.
std::wstring ShellCommandLine(const std::string& commandLine) {
    wchar_t system[MAX_PATH];
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    const std::wstring folder(system, length > 0 && length < MAX_PATH ? length : 0);
    // /d: no AutoRun commands; /s with the quotes: the command line stays as it is.
    return L"\"" + folder + L"\\cmd.exe\" /d /s /c \"" + Wide(commandLine) + L"\"";
}

STARTUPINFOW StartupWithHandles(HANDLE input, HANDLE output) {
    return StartupWithHandles(input, output, output);
}

STARTUPINFOW StartupWithHandles(HANDLE input, HANDLE output, HANDLE errors) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = errors;
    return startup;
}

// The duplicate is owned by the caller, and the process's own handle is neither closed nor made
// inheritable.
UniqueHandle InheritableCopy(DWORD standardHandle) {
    const HANDLE own = GetStdHandle(standardHandle);
    HANDLE copy = nullptr;
    if (!own || own == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
        return UniqueHandle();
    }
    return UniqueHandle(copy);
}

}  // namespace qvignition::tools
