/*
 * Quotes text byte by byte, so that a tab comes out as the four characters \x09.
 */
#include "tools/common/quoted_text.h"

#include <cstdio>

namespace qvignition::tools {

std::string Quoted(const std::string& text) {
    std::string out = "\"";
    // Unsigned, so that bytes from 0x80 up, as in UTF-8, do not compare as negative and get
    // escaped as control bytes.
    for (const unsigned char byte : text) {
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += static_cast<char>(byte);
        } else if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            out += escaped;
        } else {
            out += static_cast<char>(byte);
        }
    }
    return out + "\"";
}

}  // namespace qvignition::tools
