// A file's bytes as the Windows C runtime reads them in text mode: each CR LF
// read as LF, and a Ctrl+Z (0x1A) ending the file. The Linux backend reads
// profiles so too, so that a profile saved on Windows reads alike there. A
// leaf: it includes nothing of the project.
#pragma once

#include <string>

namespace qvignition::text {

inline std::string AsReadInTextMode(const std::string& bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (size_t index = 0; index < bytes.size(); ++index) {
        const char byte = bytes[index];
        if (byte == '\x1A') break;
        if (byte == '\r' && index + 1 < bytes.size() && bytes[index + 1] == '\n') continue;
        text += byte;
    }
    return text;
}

}  // namespace qvignition::text
