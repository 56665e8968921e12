// What both benchmark programs share: profiles of any size (many boards with
// two serial sections each, the benchmarked board last) and the reads a first
// query makes.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "platform/platform.h"

namespace qvignition::bench {

// The benchmarked board: its identity in the registry cache, and the board
// string a derivation takes it from (ten characters of name, then the serial).
inline constexpr char kBoardName[] = "BENCHBOARD";
inline constexpr char16_t kBoardName16[] = u"BENCHBOARD";
inline constexpr char kBoardSerial[] = "5";
inline constexpr char16_t kBoardSerial16[] = u"5";
inline constexpr char kBoardString[] = "BENCHBOARD5";
// Its four ports: port 0x300 bit 0 is the one the steady-state reads take.
inline constexpr int kBoardPorts = 4;
inline constexpr unsigned short kReadPort = 0x300;

inline const char kSection[] =
    R"({"NUM_OF_IGNITION_PORTS": 4, "IGNITIONADDRESS": [768, 769, 770, 771],)"
    R"( "IGNITIONBITS": [0, 7, 3, 1], "METHOD": ["gpio", "gpio", "gpio", "gpio"]})";

// A profile of at least `bytes` bytes (and at most one board entry more).
inline std::string GeneratedProfile(size_t bytes) {
    std::string text = "{\n";
    char name[32];
    for (int board = 0; text.size() + 250 < bytes; ++board) {
        std::snprintf(name, sizeof name, "BOARD-%06d", board);
        text += std::string("  \"") + name + "\": {\"SERIAL0\": " + kSection +
                ",\n    \"SERIAL1\": " + kSection + "},\n";
    }
    return text + "  \"" + kBoardName + "\": {\"SERIAL" + kBoardSerial + "\": " + kSection +
           "}\n}\n";
}

// What a first query must do besides the parse, through the library's own
// platform functions: the two cached registry values, the executable's path
// and the whole profile file. Returns the file's text; empty when any failed.
inline std::string ReadAsTheLibraryMust(const std::u16string& profilePath) {
    for (const platform::IdentityValue value :
         {platform::IdentityValue::Name, platform::IdentityValue::Serial}) {
        std::u16string text;
        if (!platform::ReadIdentityValue(value, text)) return std::string();
    }
    std::u16string executable;
    std::string text;
    if (!platform::ExecutablePath(executable) || !platform::ReadTextFile(profilePath, text)) {
        return std::string();
    }
    return text;
}

}  // namespace qvignition::bench
