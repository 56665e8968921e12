// Test helpers for the WMI board query: replacing entries of its call table,
// recording its COM calls and BSTRs, and driving the fake WMI locator that the
// fake-WMI prefix registers in place of the real one.
#pragma once

#include <string>
#include <vector>

#include "platform/windows/com_calls.h"

namespace qvignition::test {

// Replaces one entry of the board query's call table until the end of the scope.
template <typename Function>
class ScopedComCall {
  public:
    ScopedComCall(Function& entry, Function replacement) : entry_(entry), saved_(entry) {
        entry_ = replacement;
    }
    ~ScopedComCall() { entry_ = saved_; }
    ScopedComCall(const ScopedComCall&) = delete;
    ScopedComCall& operator=(const ScopedComCall&) = delete;

  private:
    Function& entry_;
    Function saved_;
};

// Routes the query's calls through recorders that log them, with their
// arguments, to a fresh log file, and keeps count of the BSTRs the query makes or
// fetches. Restores the table when it goes.
class ComCallRecorder {
  public:
    ComCallRecorder();
    ~ComCallRecorder();
    ComCallRecorder(const ComCallRecorder&) = delete;
    ComCallRecorder& operator=(const ComCallRecorder&) = delete;

    // Every line of the log.
    std::vector<std::string> Log() const;
    // The calls in order with their arguments: the query's own (CoInitializeEx,
    // CoInitializeSecurity, CoCreateInstance, SafeArrayDestroy, VariantClear of a
    // value that is neither empty nor null, CoUninitialize), the fake's (CreateInstance,
    // ConnectServer, SetBlanket, ExecQuery, Next, Get) and "release NAME" when a
    // fake object's last reference goes.
    std::vector<std::string> CallLines() const;
    // The same by name only: "CoInitializeEx", "Get", "release locator".
    std::vector<std::string> Calls() const;
    // Fake objects made but not released to the end.
    std::vector<std::string> Leaked() const;
    // BSTRs the query made or fetched and has not freed.
    size_t LiveBstrs() const;
    // Values from the fake's Get that own memory (strings, arrays) and were not
    // cleared or destroyed; negative when one was freed twice.
    int UnfreedValues() const;
    void ClearLog();
    const std::string& logPath() const { return logPath_; }

  private:
    std::string logPath_;
    platform::ComCalls saved_;
};

// Expects that COM is not initialised on the calling thread, as before a query:
// the query balanced its own CoInitializeEx.
void ExpectNoComOnThisThread();

// A script element for the fake: "~" for a null element, "\"\"" for an empty
// one, and otherwise the text with every unit outside printable ASCII escaped.
std::string ScriptText(const std::u16string& text);
inline constexpr char kNullElement[] = "~";

// The fake locator's script (empty: no result objects) and its log, which is
// the recorder's.
class FakeWmi : public ComCallRecorder {
  public:
    FakeWmi();
    ~FakeWmi();

    void SetScript(const std::string& script) const;

  private:
    std::string scriptPath_;
};

}  // namespace qvignition::test
