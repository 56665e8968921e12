// The library's console lines, all on standard output. Hosts and their scripts
// match these exact texts, odd wording and all, so each is written here once
// and never changed. Every line carries its line end, so that it is written in
// one piece, without allocating where the queries may not throw.
#pragma once

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

namespace qvignition::console {

// General-I/O access could not be opened.
inline constexpr char kIoOpenFailed[] = "InitializeWinIo fail\n";
// A query found the library not initialised, and the attempt failed.
inline constexpr char kInitializationFailed[] = "Library initializes fail!\n";
// An input index below 0 or not below the count.
inline constexpr char kIndexOutOfRange[] = "Relay port out of index!\n";

// The profile file cannot be opened; `path` in the ANSI code page.
inline std::string ProfileOpenFailed(const std::string& path) {
    return "Error opening " + path + "!\n";
}
// The board name, shown with its control characters escaped, holds a
// character that no file name may hold.
inline std::string NameUnfitForFile(const std::string& shownName) {
    return "System configuration name \"" + shownName + "\" cannot name a profile file\n";
}

// The failed steps of the WMI board query, each followed by its HRESULT.
inline constexpr char kComInitializationFailed[] =
    "Failed to initialize COM library. Error code = 0x";
inline constexpr char kSecurityFailed[] = "Failed to initialize security. Error code = 0x";
inline constexpr char kLocatorFailed[] = "Failed to create IWbemLocator object. Err code = 0x";
inline constexpr char kConnectFailed[] = "Could not connect. Error code = 0x";
inline constexpr char kProxyBlanketFailed[] = "Could not set proxy blanket. Error code = 0x";
inline constexpr char kBoardQueryFailed[] =
    "Query for operating system name failed. Error code = 0x";
// `step` and the HRESULT in lower-case hexadecimal without leading zeros.
inline std::string StepFailed(const char* step, uint32_t code) {
    char digits[9];
    std::snprintf(digits, sizeof digits, "%x", static_cast<unsigned>(code));
    return step + std::string(digits) + "\n";
}
// The failed steps of the SMBIOS board query on Linux: the entries cannot be
// listed, an entry cannot be read, or it is no type 12 entry; each followed by
// the path and, but for the last, the system's error number.
inline constexpr char kSmbiosEntriesUnlisted[] = "Could not list SMBIOS entries ";
inline constexpr char kSmbiosEntryUnreadable[] = "Could not read SMBIOS entry ";
inline constexpr char kSmbiosEntryMalformed[] = "Malformed SMBIOS entry ";
inline std::string FileStepFailed(const char* step, const std::string& path, int error = 0) {
    return step + path + (error != 0 ? ". Error code = " + std::to_string(error) : "") + "\n";
}
// A board whose ConfigOptions is null or empty (on Linux: no type 12 entry, or
// only entries without strings); these two go to the wide stream.
inline constexpr wchar_t kConfigOptionsNull[] = L"ChassisTypes : NULL\n";
inline constexpr wchar_t kConfigOptionsEmpty[] = L"ChassisTypes : EMPTY\n";

// A line without its line end, for a tool that quotes it.
inline std::string_view Quotable(std::string_view line) {
    return line.substr(0, line.size() - 1);
}

// Writes a whole line and flushes, so that lines of threads printing at the same
// time never mix within a line.
inline void PrintLine(std::string_view line) {
    std::cout.write(line.data(), static_cast<std::streamsize>(line.size())).flush();
}
inline void PrintLine(std::wstring_view line) {
    std::wcout.write(line.data(), static_cast<std::streamsize>(line.size())).flush();
}

// Where the library's console lines go: the console itself, as they come, or a
// caller that keeps them to report them in its own words.
class LineSink {
  public:
    virtual void Take(std::string_view line) = 0;
    virtual void Take(std::wstring_view line) = 0;

  protected:
    ~LineSink() = default;
};

// The console: each line printed at once with PrintLine.
inline LineSink& Console() {
    struct Printer final : LineSink {
        void Take(std::string_view line) override { PrintLine(line); }
        void Take(std::wstring_view line) override { PrintLine(line); }
    };
    static Printer printer;
    return printer;
}

}  // namespace qvignition::console
