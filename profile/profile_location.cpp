#include "profile/profile_location.h"

#include <cstdio>
#include <string_view>

#include "platform/paths.h"
#include "platform/platform.h"

namespace qvignition {

namespace {

constexpr std::string_view kFileNamePrefix = "QvignitionProfile[";
constexpr std::string_view kFileNameSuffix = "].json";

}  // namespace

std::u16string ExecutableFolder(const std::u16string& executablePath) {
    return platform::FolderOfPath(executablePath);
}

std::string ProfileFileName(const std::string& name) {
    return std::string(kFileNamePrefix) + name + std::string(kFileNameSuffix);
}

std::optional<std::string> BoardOfProfileFileName(const std::string& fileName) {
    const std::string_view text = fileName;
    // The size test keeps prefix and suffix from overlapping and the length below from wrapping;
    // "QvignitionProfile[].json" passes, with an empty name.
    const bool named = text.size() >= kFileNamePrefix.size() + kFileNameSuffix.size() &&
                       text.substr(0, kFileNamePrefix.size()) == kFileNamePrefix &&
                       text.substr(text.size() - kFileNameSuffix.size()) == kFileNameSuffix;
    if (!named) return std::nullopt;
    return std::string(text.substr(kFileNamePrefix.size(),
                                   text.size() - kFileNamePrefix.size() - kFileNameSuffix.size()));
}

std::u16string ProfilePath(const std::u16string& folder, const std::string& name) {
    return platform::JoinPath(platform::JoinPath(folder, kProfileFolderName),
                              platform::FromAnsiCodePage(ProfileFileName(name)));
}

bool IsFitForFileName(const std::string& name) {
    // Unsigned, since bytes from 0x80 up could be negative as char and fall below 0x20. An empty
    // name passes.
    for (unsigned char byte : name) {
        if (byte < 0x20 || byte == 0x7F) return false;
        if (std::string_view("\\/:*?\"<>|").find(static_cast<char>(byte)) != std::string::npos) {
            return false;
        }
    }
    return true;
}

std::string PrintableName(const std::string& name) {
    std::string out;
    for (unsigned char byte : name) {
        if (byte < 0x20 || byte == 0x7F) {
            // Four characters and the terminator fit: a line feed becomes \x0A.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            out += escaped;
        } else {
            out += static_cast<char>(byte);
        }
    }
    return out;
}

}  // namespace qvignition
