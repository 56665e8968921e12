// Programs of the SDK run as an application runs on a vehicle PC: a copy of the
// program in a fresh folder with its profiles beside it, and the output and exit
// code collected.
#pragma once

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qvignition::test {

// What a program printed (CR LF made LF) and how it ended.
struct ProgramResult {
    DWORD exitCode = 0;
    std::string output;  // standard output
    std::string errors;  // standard error
};

// A program that runs while the test goes on; its output is collected as it comes.
class RunningProgram {
  public:
    RunningProgram(const std::wstring& executable, const std::vector<std::string>& arguments);
    ~RunningProgram();  // terminates the program if it still runs
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    // Waits until standard output holds at least `count` lines that contain
    // `text`. False when that has not happened within `timeout`.
    bool WaitForLines(const std::string& text, size_t count,
                      std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
    std::string Output() const;
    // The next line of standard output without its end, waiting for it; false
    // once the program has closed its output.
    bool ReadLine(std::string& line);
    // The standard output after the lines read so far, once the program ended.
    std::string Finish();
    // Waits for the end; a program that has not ended within `timeout` is
    // terminated and reported with exit code STILL_ACTIVE.
    ProgramResult Wait(std::chrono::milliseconds timeout = std::chrono::seconds(60));

  private:
    struct Stream {
        HANDLE pipe = nullptr;
        std::string text;
        bool ended = false;
        std::thread reader;
    };
    void Read(Stream& stream);

    PROCESS_INFORMATION process_{};
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    size_t linesEnd_ = 0;  // where the lines read so far end in the output
    Stream output_;
    Stream errors_;
};

// A fresh folder under the temp folder with a copy of one program and the
// QvignitionProfile folder beside it. Removed with everything in it.
class AppFolder {
  public:
    // `program`: a file name beside this test program, or a full Windows path.
    explicit AppFolder(const std::wstring& program);
    ~AppFolder();
    AppFolder(const AppFolder&) = delete;
    AppFolder& operator=(const AppFolder&) = delete;

    // QvignitionProfile\QvignitionProfile[<board>].json with `text`.
    void WriteProfile(const std::string& board, const std::string& text) const;
    // A file at `relative` below the folder with `text`.
    void WriteFile(const std::string& relative, const std::string& text) const;
    // A copy of `file` (as for the program) in the folder, named `name`.
    void CopyIn(const std::wstring& file, const std::wstring& name) const;
    // The DLLs beside the program as on a desk: this build's qvignition.dll and
    // the simulator's QvGeneralIo.dll.
    void CopyLibraries() const;
    // A sample profile of the SDK, under its own name.
    void CopySampleProfile(const std::string& board) const;

    ProgramResult Run(const std::vector<std::string>& arguments) const;
    std::unique_ptr<RunningProgram> Start(const std::vector<std::string>& arguments) const;

    const std::string& folder() const { return folder_; }
    std::string ProfilePath(const std::string& board) const;

  private:
    std::string folder_;
    std::wstring executable_;
};

// The simulator's QvGeneralIo.dll of this build, as a full Windows path.
std::wstring SimulatorDll();

// Caches the board identity in the registry (64-bit view) for the life of the
// object, and removes the key afterwards.
class CachedIdentity {
  public:
    CachedIdentity(const std::wstring& name, const std::wstring& serial);
    ~CachedIdentity();
    CachedIdentity(const CachedIdentity&) = delete;
    CachedIdentity& operator=(const CachedIdentity&) = delete;
};

// Board KESTREL700 with `serial` cached for the life of the object, and the SDK's
// sample profile of that board in the application folder.
class SampleBoard {
  public:
    SampleBoard(const AppFolder& app, const std::wstring& serial);

  private:
    CachedIdentity identity_;
};

}  // namespace qvignition::test
