/*
 * Converts text by copying UTF-16 units between wstring and u16string, which works because wchar_t
 * has 16 bits on Windows, and prints failures in one form.
 */
#include "tools/cli/windows/service_console.h"

#include <iostream>

#include "platform/platform.h"
#include "tools/cli/exit_codes.h"

namespace qvignition::cli {

std::string ConsoleText(const std::wstring& text) {
    return platform::ToAnsiCodePage(std::u16string(text.begin(), text.end()));
}

std::wstring FromArgument(const std::string& argument) {
    const std::u16string wide = platform::FromAnsiCodePage(argument);
    return std::wstring(wide.begin(), wide.end());
}

int Fail(const std::string& line) {
    // Lines already printed must come out before the error when both streams share a console.
    std::cout.flush();
    std::cerr << "qvignition-cli: " << line << "\n";
    return kExitFailed;
}

int Fail(const ServiceFailure& failure) {
    return Fail(Describe(failure));
}

}  // namespace qvignition::cli
