/*
 * Reads and writes whole files byte for byte, so that tests can compare exact contents, line ends
 * included, finds one text in another, and names the folder of links laid out beforehand.
 */
#include "tests/windows/service_parts_fixture.h"

#include <fstream>
#include <sstream>

namespace qvignition::test {

std::string ReadWholeFile(const std::wstring& path) {
    std::ifstream file(path.c_str(), std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void WriteWholeFile(const std::wstring& path, const std::string& text) {
    std::ofstream(path.c_str(), std::ios::binary | std::ios::trunc) << text;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::wstring LinkFolder() {
    return Wide(QV_LINK_FOLDER);
}

}  // namespace qvignition::test
