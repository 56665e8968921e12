// The board identity cases, one table for every platform: the cache as an
// installer or an earlier derivation left it, or the board's strings, and what
// the library makes of them. The Windows tests lay each row out in the
// registry of their prefix and the fake WMI locator; the Linux tests in the
// cache folder and the SMBIOS entries of their system tree. A row that Linux
// cannot have says why, and the Linux tests skip it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "identity/board_identity.h"
#include "tests/common/capture_stdout.h"

namespace qvignition::test {

// What the library reads as the board identity, and what it printed meanwhile.
struct FoundIdentity {
    IdentitySource source;
    std::string name, serial, output;
};

inline FoundIdentity ReadIdentity() {
    char name[kBoardNameBufferSize] = {};
    char serial[kBoardSerialBufferSize] = {};
    IdentitySource source = IdentitySource::Unavailable;
    const std::string output = CaptureStdout([&] { source = ReadBoardIdentity(name, serial); });
    return {source, name, serial, output};
}

// A cached value: its text, then NUL units, as stored. In the registry a
// REG_SZ value of these UTF-16 units; on Linux a file of the text in UTF-8
// with as many NUL bytes after it.
struct StoredText {
    std::u16string text;
    size_t nulUnits = 0;
};

// Where the cache is.
enum class CachePlace {
    None,           // no cache: no key, no folder
    Present,        // the key (in the 64-bit view), the folder
    OtherViewOnly,  // the key in the 32-bit view alone, which the library never reads
};

struct CachedIdentityCase {
    const char* what;
    CachePlace place;
    std::optional<StoredText> name, serial;
    bool binaryType;  // the values stored as REG_BINARY instead of REG_SZ
    // What the library finds. Nothing is derived: the board query gives no
    // strings (under Wine none; on Linux no SMBIOS entry).
    IdentitySource source;
    std::string expectedName, expectedSerial;
    const char* windowsOnly;  // why Linux has no such row; null when it has
};

inline const CachedIdentityCase kCachedIdentityCases[] = {
    {"ten units in 20 bytes, serial in 2", CachePlace::Present, StoredText{u"ABCDEFGHIJ"},
     StoredText{u"7"}, false, IdentitySource::Registry, "ABCDEFGHIJ", "7", nullptr},
    {"serial missing", CachePlace::Present, StoredText{u"NAME"}, std::nullopt, false,
     IdentitySource::Registry, "NAME", "", nullptr},
    {"eleven units in exactly 22 bytes", CachePlace::Present, StoredText{u"ABCDEFGHIJK"},
     StoredText{u"7"}, false, IdentitySource::Registry, "ABCDEFGHIJK", "7", nullptr},
    {"eleven units and a terminator", CachePlace::Present, StoredText{u"ABCDEFGHIJK", 1},
     StoredText{u"7"}, false, IdentitySource::Unavailable, "", "", nullptr},
    {"twelve units and a terminator", CachePlace::Present, StoredText{u"ABCDEFGHIJKL", 1},
     StoredText{u"7"}, false, IdentitySource::Unavailable, "", "", nullptr},
    {"empty name", CachePlace::Present, StoredText{u"", 1}, StoredText{u"7"}, false,
     IdentitySource::Registry, "", "7", nullptr},
    {"values only in the 32-bit view", CachePlace::OtherViewOnly, StoredText{u"NAME"},
     StoredText{u"7"}, false, IdentitySource::Unavailable, "", "",
     "Linux has one identity cache folder, no registry views"},
    {"key missing", CachePlace::None, std::nullopt, std::nullopt, false,
     IdentitySource::Unavailable, "", "", nullptr},
    {"other value types read as text", CachePlace::Present, StoredText{u"BINARY"}, StoredText{u"9"},
     true, IdentitySource::Registry, "BINARY", "9",
     "Linux's cache files are text, without a value type"},
    {"two-unit serial in 4 bytes", CachePlace::Present, StoredText{u"NAME"}, StoredText{u"AB"},
     false, IdentitySource::Registry, "NAME", "AB", nullptr},
    {"serial too long for 4 bytes", CachePlace::Present, StoredText{u"NAME"}, StoredText{u"ABC"},
     false, IdentitySource::Registry, "NAME", "", nullptr},
};

// One board query's strings: a list of strings for each board (on Windows
// each Win32_BaseBoard's ConfigOptions, on Linux each SMBIOS type 12 entry).
using BoardStrings = std::vector<std::vector<std::string>>;

struct DerivedIdentityCase {
    const char* what;
    BoardStrings boards;
    std::string name, serial;
    // What is stored under an existing cache. On Windows each value's bytes
    // are the text and these NUL units (Windows stores the NUL unit after a
    // text that fills the stored bytes too); on Linux the text and a newline.
    StoredText storedName, storedSerial;
};

inline const DerivedIdentityCase kDerivedIdentityCases[] = {
    {"one string of 13 characters",
     {{"SYSCFG0001X42"}},
     "SYSCFG0001",
     "X",
     StoredText{u"SYSCFG0001", 1},
     StoredText{u"X", 1}},
    {"a second string of one character",
     {{"FIRSTBOARD7", "B"}},
     "FIRSTBOARD",
     "7",
     StoredText{u"FIRSTBOARD", 1},
     StoredText{u"7", 1}},
    {"a second string of two characters or more",
     {{"IGNOREDCFG1"}, {"SECONDCFG12"}},
     "SECONDCFG1",
     "2",
     StoredText{u"SECONDCFG1", 1},
     StoredText{u"2", 1}},
    {"exactly ten characters",
     {{"TENCHARS10"}},
     "TENCHARS10",
     "",
     StoredText{u"TENCHARS10", 1},
     StoredText{u"", 1}},
    {"a short string", {{"SHORT"}}, "SHORT", "", StoredText{u"SHORT", 5}, StoredText{u"", 1}},
};

}  // namespace qvignition::test
