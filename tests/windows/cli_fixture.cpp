/*
 * Runs a command-line program as a child process for the tests and captures what it prints, in a
 * temporary folder set up like an installation. One thread for each output pipe appends to a text
 * shared under a mutex; lines can be taken from it while the program runs, and waiting for the end
 * joins the threads before the result is built. The folder holds a copy of the program with the
 * profiles and libraries a test puts there, and is removed with its object. A program should have
 * ended before its folder goes, since Windows does not delete the file of a running process. A
 * board identity is kept in the registry for the lifetime of its own object.
 */
#include "tests/windows/cli_fixture.h"

#include <gtest/gtest.h>

#include <fstream>

#include "harness/windows/identity_registry.h"
#include "tests/windows/test_folder.h"

namespace qvignition::test {

namespace {

// One argument quoted for the command line, as the C runtime splits it again.
std::wstring Quote(const std::string& argument) {
    std::wstring quoted = L"\"";
    size_t backslashes = 0;
    for (const char character : argument) {
        // Backslashes are held back until the next character shows what they mean: they are
        // literal unless a quote follows. For a\"b one is counted, so the quote gets 1 * 2 + 1 = 3
        // before it, which is read back as one backslash and a literal quote.
        if (character == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote escaped.
        quoted.append(character == '"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += static_cast<wchar_t>(static_cast<unsigned char>(character));
    }
    // Backslashes at the end stand before the closing quote, which a single one would escape,
    // joining the next argument to this one.
    quoted.append(backslashes * 2, L'\\');
    return quoted + L"\"";
}

std::string WithoutCarriageReturns(std::string text) {
    std::string out;
    for (size_t at = 0; at < text.size(); ++at) {
        // Only a carriage return directly before a line feed is dropped; one standing alone stays,
        // so a stray one still shows in a comparison.
        if (!(text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n')) out += text[at];
    }
    return out;
}

struct PipeEnds {
    HANDLE read = nullptr;
    HANDLE write = nullptr;
};

// A pipe whose write end the child inherits.
PipeEnds MakePipe() {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    PipeEnds ends;
    if (!CreatePipe(&ends.read, &ends.write, &inherit, 0)) {
        ADD_FAILURE() << "cannot make a pipe";
        return PipeEnds{};
    }
    // The security attributes make both ends inheritable, and the child is to get the write end
    // alone.
    SetHandleInformation(ends.read, HANDLE_FLAG_INHERIT, 0);
    return ends;
}

// A file name beside this test program, or a full Windows path as it is.
std::wstring BesideThisProgram(const std::wstring& file) {
    return file.find(L'\\') == std::wstring::npos ? ThisFolder() + L"\\" + file : file;
}

}  // namespace

RunningProgram::RunningProgram(const std::wstring& executable,
                               const std::vector<std::string>& arguments) {
    const PipeEnds out = MakePipe();
    const PipeEnds err = MakePipe();
    output_.pipe = out.read;
    errors_.pipe = err.read;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out.write;
    startup.hStdError = err.write;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    std::wstring commandLine = L"\"" + executable + L"\"";
    for (const std::string& argument : arguments) commandLine += L" " + Quote(argument);
    // Under load Wine now and then fails to create a process with 1359
    // (ERROR_INTERNAL_ERROR); the same call goes through a moment later.
    bool started = false;
    DWORD error = ERROR_SUCCESS;
    // Only ERROR_INTERNAL_ERROR is tried again, at most ten times with 200 ms between, so a
    // lasting failure is reported after about 1.8 seconds. Success and other errors leave the loop
    // at once.
    for (int attempt = 0; attempt < 10 && !started; ++attempt) {
        if (attempt > 0) Sleep(200);
        // CreateProcessW may write into the command line, hence the mutable buffer. The pipe ends
        // reach the child only because handle inheritance is TRUE.
        started = CreateProcessW(executable.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0,
                                 nullptr, nullptr, &startup, &process_);
        error = started ? ERROR_SUCCESS : GetLastError();
        if (error != ERROR_INTERNAL_ERROR) break;
    }
    if (!started) ADD_FAILURE() << "cannot start the program: error " << error;
    // Only the child holds the write ends now, so the pipes end with it.
    CloseHandle(out.write);
    CloseHandle(err.write);
    // Two threads, so that a child filling one pipe is not blocked while the other is being read.
    // They start even when the program did not: with the write ends closed the reads fail at once,
    // and ReadLine returns false instead of waiting.
    output_.reader = std::thread([this] { Read(output_); });
    errors_.reader = std::thread([this] { Read(errors_); });
}

RunningProgram::~RunningProgram() {
    if (process_.hProcess) {
        // A program still running is ended before the joins below, because a reader returns only
        // once the write end of its pipe is closed. The pipes are closed last, when no thread
        // reads them.
        if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) {
            TerminateProcess(process_.hProcess, STILL_ACTIVE);
        }
        CloseHandle(process_.hProcess);
        CloseHandle(process_.hThread);
    }
    for (Stream* stream : {&output_, &errors_}) {
        if (stream->reader.joinable()) stream->reader.join();
        CloseHandle(stream->pipe);
    }
}

void RunningProgram::Read(Stream& stream) {
    char chunk[4096];
    DWORD got = 0;
    // The blocking read is done without the lock, so the text can be looked at while the program
    // is silent.
    while (ReadFile(stream.pipe, chunk, sizeof chunk, &got, nullptr) && got > 0) {
        std::lock_guard lock(mutex_);
        stream.text.append(chunk, got);
        changed_.notify_all();
    }
    std::lock_guard lock(mutex_);
    stream.ended = true;
    changed_.notify_all();
}

// Waits for a whole line or the end of the output. linesEnd_ is the offset behind the last line
// taken; a last line without a line feed gives false and is left for Finish. With "a\r\nb" the
// first call gives a and sets linesEnd_ to 3, the second gives false, and Finish returns b.
bool RunningProgram::ReadLine(std::string& line) {
    std::unique_lock lock(mutex_);
    size_t end;
    changed_.wait(lock, [&] {
        end = output_.text.find('\n', linesEnd_);
        return end != std::string::npos || output_.ended;
    });
    if (end == std::string::npos) return false;
    line = output_.text.substr(linesEnd_, end - linesEnd_);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    linesEnd_ = end + 1;
    return true;
}

std::string RunningProgram::Finish() {
    Wait();
    return WithoutCarriageReturns(output_.text.substr(linesEnd_));
}

std::string RunningProgram::Output() const {
    std::lock_guard lock(mutex_);
    return WithoutCarriageReturns(output_.text);
}

bool RunningProgram::WaitForLines(const std::string& text, size_t count,
                                  std::chrono::milliseconds timeout) const {
    const auto end = std::chrono::steady_clock::now() + timeout;
    // Looks at least once, even with a timeout of zero. It counts over the whole output, including
    // lines ReadLine has already taken.
    do {
        std::istringstream lines(Output());
        size_t found = 0;
        for (std::string line; std::getline(lines, line);) {
            if (line.find(text) != std::string::npos) ++found;
        }
        if (found >= count) return true;
        Sleep(20);
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

ProgramResult RunningProgram::Wait(std::chrono::milliseconds timeout) {
    ProgramResult result;
    if (!process_.hProcess) return result;
    if (WaitForSingleObject(process_.hProcess, static_cast<DWORD>(timeout.count())) ==
        WAIT_TIMEOUT) {
        ADD_FAILURE() << "the program did not end in time";
        TerminateProcess(process_.hProcess, STILL_ACTIVE);
        // TerminateProcess returns before the process is gone, so this wait makes the exit code
        // final.
        WaitForSingleObject(process_.hProcess, INFINITE);
    }
    GetExitCodeProcess(process_.hProcess, &result.exitCode);
    // The process may end with output still in the pipes; after the joins the texts are complete
    // and can be read without the lock.
    for (Stream* stream : {&output_, &errors_}) {
        if (stream->reader.joinable()) stream->reader.join();
    }
    result.output = WithoutCarriageReturns(output_.text);
    result.errors = WithoutCarriageReturns(errors_.text);
    return result;
}

AppFolder::AppFolder(const std::wstring& program) : folder_(Narrow(MakeTempFolder(L"qva"))) {
    const std::wstring source = BesideThisProgram(program);
    // BesideThisProgram returns a path with a backslash, so rfind finds one and the copy keeps the
    // file name.
    executable_ = Wide(folder_) + source.substr(source.rfind(L'\\'));
    EXPECT_TRUE(CopyFileW(source.c_str(), executable_.c_str(), FALSE))
        << "cannot copy the program into the application folder";
    CreateDirectoryA((folder_ + "\\QvignitionProfile").c_str(), nullptr);
}

AppFolder::~AppFolder() {
    RemoveTree(Wide(folder_));
}

std::string AppFolder::ProfilePath(const std::string& board) const {
    return folder_ + "\\QvignitionProfile\\QvignitionProfile[" + board + "].json";
}

void AppFolder::WriteProfile(const std::string& board, const std::string& text) const {
    // Binary mode writes the bytes as given, with no line ending changed. The temporary stream
    // closes at the end of the statement, so the file is complete when the call returns.
    std::ofstream(ProfilePath(board), std::ios::binary) << text;
}

void AppFolder::WriteFile(const std::string& relative, const std::string& text) const {
    std::ofstream(folder_ + "\\" + relative, std::ios::binary) << text;
}

void AppFolder::CopyIn(const std::wstring& file, const std::wstring& name) const {
    const std::wstring source = BesideThisProgram(file);
    EXPECT_TRUE(CopyFileW(source.c_str(), (Wide(folder_) + L"\\" + name).c_str(), FALSE))
        << "cannot copy " << Narrow(source) << " into the application folder";
}

void AppFolder::CopyLibraries() const {
    CopyIn(L"qvignition.dll", L"qvignition.dll");
    // The simulator takes the name QvGeneralIo.dll here, whatever its own file is called.
    CopyIn(SimulatorDll(), L"QvGeneralIo.dll");
}

void AppFolder::CopySampleProfile(const std::string& board) const {
    const std::string sample =
        std::string(QV_SAMPLE_PROFILES) + "\\QvignitionProfile[" + board + "].json";
    EXPECT_TRUE(CopyFileA(sample.c_str(), ProfilePath(board).c_str(), FALSE)) << sample;
}

ProgramResult AppFolder::Run(const std::vector<std::string>& arguments) const {
    // The temporary program object lives until Wait has returned, so its destructor finds the
    // process already ended.
    return Start(arguments)->Wait();
}

std::unique_ptr<RunningProgram> AppFolder::Start(const std::vector<std::string>& arguments) const {
    return std::make_unique<RunningProgram>(executable_, arguments);
}

std::wstring SimulatorDll() {
    return Wide(QV_SIMULATOR_DLL);
}

CachedIdentity::CachedIdentity(const std::wstring& name, const std::wstring& serial) {
    // Copied unit by unit, which is enough because wchar_t has 16 bits on Windows.
    EXPECT_TRUE(harness::CacheIdentity(std::u16string(name.begin(), name.end()),
                                       std::u16string(serial.begin(), serial.end())))
        << "cannot cache the board identity in the registry";
}

CachedIdentity::~CachedIdentity() {
    // Nothing from before is restored, so two of these objects should not overlap: the first to go
    // would delete the key under the other.
    harness::IdentityKey().Delete();
}

SampleBoard::SampleBoard(const AppFolder& app, const std::wstring& serial)
    : identity_(L"KESTREL700", serial) {
    app.CopySampleProfile("KESTREL700");
}

}  // namespace qvignition::test
