/*
 * Prints the board identity and the registry values behind it by calling the Windows registry
 * functions directly. RunIdentity prints the cache, reads the identity, and prints the cache again
 * after a derivation. Each print opens the key anew and reads the current values, so the first one
 * has to come before the identity is read.
 */
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "identity/board_identity.h"
#include "platform/platform.h"
#include "tools/cli/identity_command.h"
#include "tools/cli/report.h"

namespace qvignition::cli {

namespace {

struct KeyCloser {
    // unique_ptr does not call this for a null handle, so an empty UniqueKey is fine.
    void operator()(HKEY key) const { RegCloseKey(key); }
};
using UniqueKey = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

const char* TypeName(DWORD type) {
    switch (type) {
        case REG_SZ:
            return "REG_SZ";
        case REG_EXPAND_SZ:
            return "REG_EXPAND_SZ";
        case REG_BINARY:
            return "REG_BINARY";
        case REG_DWORD:
            return "REG_DWORD";
        case REG_MULTI_SZ:
            return "REG_MULTI_SZ";
        case REG_QWORD:
            return "REG_QWORD";
        default:
            // Null tells PrintValue to print the type's number instead of a name.
            return nullptr;
    }
}

// The bytes as UTF-16 text up to the first NUL unit, in the ANSI code page.
std::string TextOf(const std::vector<BYTE>& bytes) {
    std::u16string units;
    // Two bytes make one unit, low byte first: 4B 00 45 00 reads as "KE". An odd byte at the end
    // has no partner and is left out of the text, though it still shows in the byte list.
    for (size_t at = 0; at + 1 < bytes.size(); at += 2) {
        const char16_t unit = static_cast<char16_t>(bytes[at] | bytes[at + 1] << 8);
        if (unit == u'\0') break;
        units += unit;
    }
    return platform::ToAnsiCodePage(units);
}

void PrintValue(HKEY key, const wchar_t* name, std::ostream& out) {
    out << "  " << platform::ToAnsiCodePage(reinterpret_cast<const char16_t*>(name)) << ": ";
    DWORD type = 0;
    DWORD size = 0;
    std::vector<BYTE> bytes;
    LONG status;
    do {  // again when the value grew between the two queries
        // Without a buffer the call only gives the size, which is then used for the real read. The
        // value can change between the two calls, hence the loop.
        status = RegQueryValueExW(key, name, nullptr, &type, nullptr, &size);
        if (status != ERROR_SUCCESS) break;
        bytes.resize(size);
        status = RegQueryValueExW(key, name, nullptr, &type, bytes.data(), &size);
    } while (status == ERROR_MORE_DATA);
    // Any failure is shown as missing, not just an absent value.
    if (status != ERROR_SUCCESS) {
        out << "missing\n";
        return;
    }
    // The second query sets size to the bytes it really wrote, which may be fewer than were
    // reserved.
    bytes.resize(size);
    if (const char* typeName = TypeName(type)) {
        out << typeName;
    } else {
        out << "type " << type;
    }
    out << ", " << Counted(bytes.size(), "byte", "bytes") << ", as text " << Quoted(TextOf(bytes))
        << "\n    bytes:";
    for (const BYTE byte : bytes) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02X", byte);
        out << hex;
    }
    out << "\n";
}

void PrintCache(const char* when, std::ostream& out) {
    out << "registry cache HKLM\\SOFTWARE\\VELK (64-bit view), " << when << ":";
    HKEY opened = nullptr;
    // KEY_WOW64_64KEY makes a 32-bit build open the 64-bit view too, instead of being redirected
    // to the 32-bit one. Query access is enough, as nothing is written here.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\VELK", 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY,
                      &opened) != ERROR_SUCCESS) {
        out << " the key does not exist or cannot be opened\n";
        return;
    }
    // Takes over the handle only after a successful open and closes it on return.
    const UniqueKey key(opened);
    out << "\n";
    PrintValue(key.get(), L"SystemConfiguration", out);
    PrintValue(key.get(), L"SerialNumber", out);
}

}  // namespace

bool RunIdentity(std::ostream& out) {
    // Written before the identity is read, as that may change the values shown here.
    PrintCache("as the library finds it", out);

    char name[kBoardNameBufferSize] = {};
    char serial[kBoardSerialBufferSize] = {};
    std::vector<std::string> boardStrings;
    const IdentitySource source = ReadBoardIdentity(name, serial, &boardStrings);
    out << "board identity: ";
    // The length is bounded by the buffer, so a text that fills it without a NUL is not read past
    // its end.
    PrintIdentity(std::string(name, strnlen(name, sizeof name)),
                  std::string(serial, strnlen(serial, sizeof serial)), source, boardStrings, "  ",
                  out);
    if (source == IdentitySource::Derived) PrintCache("after the derivation", out);
    return source != IdentitySource::Unavailable;
}

}  // namespace qvignition::cli
