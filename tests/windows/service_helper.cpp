// A helper of the service tests, run as a command of the service or by the
// tests themselves:
//   service_helper sleep SECONDS      sleeps (the prefix's keeper, a slow command)
//   service_helper spawn PIDFILE      starts "sleep 600" as its child, writes the
//                                     child's process id to PIDFILE, then sleeps
//   service_helper append FILE TEXT   appends TEXT and a line end to FILE
//   service_helper wait-for FILE SECONDS
//                                     ends when FILE exists (0), or after SECONDS (1):
//                                     a command that runs until a test releases it
//   service_helper control PIPE LINE  connects to the control pipe PIPE, writes LINE and
//                                     a line end, then sleeps: a client that is ended
//   service_helper hand-over PIPE LINE
//                                     connects to the control pipe PIPE with a handle
//                                     its children inherit, writes LINE, prints
//                                     "parent <its process id>" and the reply, starts
//                                     "read-lines" on that handle and ends
//   service_helper read-lines HANDLE  prints each line read from the inherited HANDLE
//                                     until one that is an event (not a reply)
//   service_helper describe-output    prints the name of the pipe that is its standard
//                                     output ("pipe \\name") and its access list
//                                     ("access D:..."), as a command sees them
//   service_helper unstoppable        the service "qvignition" that accepts no control,
//                                     running until it is ended
#include <aclapi.h>
#include <sddl.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int Spawn(const char* pidFile) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring commandLine = L"\"" + std::wstring(self) + L"\" sleep 600";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    if (!CreateProcessW(self, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &child)) {
        return 1;
    }
    if (FILE* file = std::fopen(pidFile, "w")) {
        std::fprintf(file, "%lu\n", child.dwProcessId);
        std::fclose(file);
    }
    std::printf("spawned %lu\n", child.dwProcessId);
    std::fflush(stdout);
    Sleep(600 * 1000);
    return 0;
}

int Append(const char* path, const char* text) {
    FILE* file = std::fopen(path, "a");
    if (!file) return 1;
    std::fprintf(file, "%s\n", text);
    std::fclose(file);
    return 0;
}

int WaitFor(const char* path, DWORD seconds) {
    const ULONGLONG end = GetTickCount64() + seconds * 1000ULL;
    while (GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES) {
        if (GetTickCount64() >= end) return 1;
        Sleep(20);
    }
    return 0;
}

int Control(const char* pipeName, const std::string& line) {
    HANDLE pipe = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 1500 && pipe == INVALID_HANDLE_VALUE; ++attempt) {
        pipe = CreateFileA(pipeName, GENERIC_READ | FILE_WRITE_DATA, 0, nullptr, OPEN_EXISTING, 0,
                           nullptr);
        if (pipe == INVALID_HANDLE_VALUE) Sleep(20);
    }
    const std::string text = line + "\n";
    DWORD written = 0;
    if (pipe == INVALID_HANDLE_VALUE ||
        !WriteFile(pipe, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) {
        return 1;
    }
    Sleep(600 * 1000);
    CloseHandle(pipe);
    return 0;
}

// One line from `pipe`, without its end; false once it fails.
bool ReadPipeLine(HANDLE pipe, std::string& line) {
    line.clear();
    char c = 0;
    DWORD read = 0;
    while (ReadFile(pipe, &c, 1, &read, nullptr) && read == 1) {
        if (c == '\n') return true;
        line += c;
    }
    return false;
}

int HandOver(const char* pipeName, const std::string& line) {
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    const HANDLE pipe = CreateFileA(pipeName, GENERIC_READ | FILE_WRITE_DATA, 0, &inherited,
                                    OPEN_EXISTING, 0, nullptr);
    const std::string text = line + "\n";
    DWORD written = 0;
    std::string reply;
    if (pipe == INVALID_HANDLE_VALUE ||
        !WriteFile(pipe, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
        !ReadPipeLine(pipe, reply)) {
        return 1;
    }
    std::printf("parent %lu\n%s\n", GetCurrentProcessId(), reply.c_str());
    std::fflush(stdout);
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring commandLine = L"\"" + std::wstring(self) + L"\" read-lines " +
                               std::to_wstring(reinterpret_cast<uintptr_t>(pipe));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION child{};
    if (!CreateProcessW(self, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &child)) {
        return 1;
    }
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    return 0;
}

int ReadLines(const char* handle) {
    const HANDLE pipe = reinterpret_cast<HANDLE>(std::strtoull(handle, nullptr, 10));
    std::string line;
    while (ReadPipeLine(pipe, line)) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
        if (line.rfind("{\"event\"", 0) == 0) return 0;
    }
    std::printf("closed\n");
    return 1;
}

int DescribeOutput() {
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    alignas(FILE_NAME_INFO) unsigned char name[1024];
    if (!GetFileInformationByHandleEx(output, FileNameInfo, name, sizeof name)) {
        std::printf("the output's name cannot be read: error %lu\n", GetLastError());
        return 1;
    }
    const auto* info = reinterpret_cast<const FILE_NAME_INFO*>(name);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    wchar_t* access = nullptr;
    const DWORD read = GetSecurityInfo(output, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                       nullptr, nullptr, nullptr, &descriptor);
    if (read != ERROR_SUCCESS) {
        std::printf("the output's access list cannot be read: error %lu\n", read);
        return 1;
    }
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(
            descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &access, nullptr)) {
        std::printf("the output's access list cannot be written as text: error %lu\n",
                    GetLastError());
        LocalFree(descriptor);
        return 1;
    }
    std::printf("pipe %.*ls\naccess %ls\n", static_cast<int>(info->FileNameLength / 2),
                info->FileName, access);
    LocalFree(access);
    LocalFree(descriptor);
    return 0;
}

DWORD WINAPI RefuseEveryControl(DWORD, DWORD, void*, void*) {
    return ERROR_CALL_NOT_IMPLEMENTED;
}

void WINAPI RunUnstoppable(DWORD, wchar_t**) {
    const SERVICE_STATUS_HANDLE handle =
        RegisterServiceCtrlHandlerExW(L"qvignition", &RefuseEveryControl, nullptr);
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = SERVICE_RUNNING;
    // No SERVICE_ACCEPT_STOP: the manager refuses to send a stop.
    status.dwControlsAccepted = 0;
    SetServiceStatus(handle, &status);
    Sleep(INFINITE);
}

int Unstoppable() {
    wchar_t name[] = L"qvignition";
    const SERVICE_TABLE_ENTRYW services[] = {{name, &RunUnstoppable}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherW(services) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "sleep" && argc == 3) {
        Sleep(static_cast<DWORD>(std::atoi(argv[2])) * 1000);
        return 0;
    }
    if (mode == "spawn" && argc == 3) return Spawn(argv[2]);
    if (mode == "append" && argc == 4) return Append(argv[2], argv[3]);
    if (mode == "describe-output" && argc == 2) return DescribeOutput();
    if (mode == "control" && argc == 4) return Control(argv[2], argv[3]);
    if (mode == "unstoppable" && argc == 2) return Unstoppable();
    if (mode == "hand-over" && argc == 4) return HandOver(argv[2], argv[3]);
    if (mode == "read-lines" && argc == 3) return ReadLines(argv[2]);
    if (mode == "wait-for" && argc == 4) {
        return WaitFor(argv[2], static_cast<DWORD>(std::atoi(argv[3])));
    }
    std::fprintf(
        stderr,
        "usage: service_helper sleep SECONDS | spawn PIDFILE | append FILE TEXT | wait-for FILE "
        "SECONDS | control PIPE LINE | hand-over PIPE LINE | read-lines HANDLE | "
        "describe-output | unstoppable\n");
    return 2;
}
