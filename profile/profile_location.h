// Where the profile of a board lies: beside the host application's executable,
// in QvignitionProfile\QvignitionProfile[<board name>].json (with / on Linux).
#pragma once

#include <optional>
#include <string>

namespace qvignition {

// The folder beside the executable that holds the profiles.
constexpr char16_t kProfileFolderName[] = u"QvignitionProfile";

// The folder of `executablePath`: the text before its last separator, or empty.
std::u16string ExecutableFolder(const std::u16string& executablePath);

// QvignitionProfile[<name>].json
std::string ProfileFileName(const std::string& name);

// The board name that file name `fileName` carries when it is the profile file
// name of a board, exactly as ProfileFileName makes it; else nothing.
std::optional<std::string> BoardOfProfileFileName(const std::string& fileName);

// <folder>\QvignitionProfile\QvignitionProfile[<name>].json, with the system's
// separator.
std::u16string ProfilePath(const std::u16string& folder, const std::string& name);

// A name is fit for the file name when it holds no path separator, no character
// that Windows forbids in file names and no control character.
bool IsFitForFileName(const std::string& name);

// The name as a console line shows it: control characters escaped as \xNN.
std::string PrintableName(const std::string& name);

}  // namespace qvignition
