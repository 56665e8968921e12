// Natively a profile is read from the host's own files as the Windows C runtime
// reads it in text mode, as the library opens profiles.
#include <fstream>
#include <ios>
#include <iterator>

#include "text/text_mode.h"
#include "tools/cli/check_profile.h"

namespace qvignition::cli {

bool ReadProfileFile(const std::string& path, std::string& text) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    // A directory opens but fails at the first read, as does a file the system
    // cannot read; the stream buffer reports that by throwing.
    try {
        const std::string bytes(std::istreambuf_iterator<char>(file),
                                (std::istreambuf_iterator<char>()));
        text = text::AsReadInTextMode(bytes);
    } catch (const std::ios_base::failure&) {
        return false;
    }
    return true;
}

}  // namespace qvignition::cli
