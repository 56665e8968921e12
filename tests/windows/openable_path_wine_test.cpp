// Long profile paths are opened in their extended-length form; short ones and
// paths already in a device form are left as they are.
#include <gtest/gtest.h>

#include <string>

#include "platform/windows/long_path.h"

namespace qvignition::platform {
namespace {

const std::u16string kLongTail = u"\\" + std::u16string(300, u'a') + u"\\host.json";

TEST(OpenablePath, LongAbsolutePathsTakeTheExtendedLengthForm) {
    struct Case {
        std::u16string path;
        std::u16string expected;
    };
    const std::u16string shortPath = u"C:\\Apps\\QvignitionProfile\\QvignitionProfile[A].json";
    const std::u16string longest = u"C:\\" + std::u16string(259 - 3, u'b');  // 259 units fit
    const Case cases[] = {
        {shortPath, shortPath},
        {longest, longest},
        {longest + u"c", u"\\\\?\\" + longest + u"c"},
        {u"C:" + kLongTail, u"\\\\?\\C:" + kLongTail},
        {u"\\\\server\\share" + kLongTail, u"\\\\?\\UNC\\server\\share" + kLongTail},
        {u"\\\\?\\C:" + kLongTail, u"\\\\?\\C:" + kLongTail},
        {u"\\\\.\\C:" + kLongTail, u"\\\\.\\C:" + kLongTail},
        // No folder at all: the library's own relative form, left alone.
        {kLongTail, kLongTail},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(OpenablePath(c.path) == c.expected)
            << "a path of " << c.path.size() << " units";
    }
}

}  // namespace
}  // namespace qvignition::platform
