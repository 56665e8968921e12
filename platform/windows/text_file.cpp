// Reading a text file, by a path of any length.
#include <share.h>
#include <windows.h>

#include <cstdio>
#include <memory>

#include "platform/platform.h"
#include "platform/windows/long_path.h"
#include "platform/windows/wide.h"

namespace qvignition::platform {

namespace {
struct FileCloser {
    void operator()(FILE* file) const { fclose(file); }
};
}  // namespace

std::u16string OpenablePath(const std::u16string& path) {
    if (path.size() < MAX_PATH) return path;
    const bool drive = path.size() >= 3 && path[1] == u':' && path[2] == u'\\';
    if (drive) return u"\\\\?\\" + path;
    // A UNC path, but not one already in a device or extended-length form.
    const bool unc = path.compare(0, 2, u"\\\\") == 0 && path.compare(0, 4, u"\\\\?\\") != 0 &&
                     path.compare(0, 4, u"\\\\.\\") != 0;
    if (unc) return u"\\\\?\\UNC" + path.substr(1);
    return path;
}

bool ReadTextFile(const std::u16string& path, std::string& content) {
    const std::u16string openable = OpenablePath(path);
    std::unique_ptr<FILE, FileCloser> file(_wfsopen(Wide(openable.c_str()), L"rt", _SH_DENYNO));
    if (!file) return false;
    content.clear();
    char chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, file.get())) > 0) content.append(chunk, got);
    return true;
}

}  // namespace qvignition::platform
