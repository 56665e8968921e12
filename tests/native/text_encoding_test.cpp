// The encoding of a saved text told by its first bytes, UTF-16 converted to
// UTF-8 with the place of what is no character, and columns in characters.
#include "tools/common/text_encoding.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/common/encoded_text.h"

namespace qvignition::tools {
namespace {

using test::ByteOrder;
using test::Utf16;
using test::Utf32;
using namespace std::string_literals;

// The UTF-32 LE mark FF FE 00 00 begins with the UTF-16 LE mark FF FE, so the rows for both, and
// the one of a mark alone, hold the detector to telling the longer mark from the shorter.
TEST(TextEncoding, TheFirstBytesTellTheEncoding) {
    const struct {
        const char* what;
        // A std::string, since UTF-16 and UTF-32 text is full of NUL bytes. The row with a NUL
        // after the text needs the s suffix: without it the string would end at the NUL and the
        // row would test plain {}.
        std::string bytes;
        TextEncoding encoding;
    } cases[] = {
        {"UTF-8", "{\"a\": \"\xC3\xA9\"}", TextEncoding::Utf8},
        {"UTF-8 with a BOM", "\xEF\xBB\xBF{}", TextEncoding::Utf8WithBom},
        {"broken UTF-8 is told as UTF-8", "{\"a\": \"\xC3\"}", TextEncoding::Utf8},
        {"a NUL after the text is no UTF-16", "{}\0"s, TextEncoding::Utf8},
        {"one byte", "{", TextEncoding::Utf8},
        {"empty", "", TextEncoding::Utf8},
        {"UTF-16 LE with a BOM", Utf16(u"{}", ByteOrder::Little), TextEncoding::Utf16LeWithBom},
        {"UTF-16 BE with a BOM", Utf16(u"{}", ByteOrder::Big), TextEncoding::Utf16BeWithBom},
        {"a BOM alone", "\xFF\xFE", TextEncoding::Utf16LeWithBom},
        {"UTF-16 LE without a BOM", Utf16(u"{\r\n}", ByteOrder::Little, false),
         TextEncoding::Utf16LeWithoutBom},
        {"UTF-16 BE without a BOM", Utf16(u"{}", ByteOrder::Big, false),
         TextEncoding::Utf16BeWithoutBom},
        {"one UTF-16 character", Utf16(u"{", ByteOrder::Little, false),
         TextEncoding::Utf16LeWithoutBom},
        {"only the first characters are judged",
         Utf16(u"{ \"\u00e9\u0100\"}", ByteOrder::Little, false), TextEncoding::Utf16LeWithoutBom},
        {"a non-ASCII first character fails the pattern",
         Utf16(u"\u0100{}", ByteOrder::Little, false), TextEncoding::Utf8},
        {"UTF-32 LE with a BOM", Utf32(U"{}", ByteOrder::Little), TextEncoding::Utf32LeWithBom},
        {"UTF-32 BE with a BOM", Utf32(U"{}", ByteOrder::Big), TextEncoding::Utf32BeWithBom},
        {"UTF-32 LE without a BOM", Utf32(U"{}", ByteOrder::Little, false),
         TextEncoding::Utf32LeWithoutBom},
        {"UTF-32 BE without a BOM", Utf32(U"{}", ByteOrder::Big, false),
         TextEncoding::Utf32BeWithoutBom},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EncodingName(DetectEncoding(c.bytes)), EncodingName(c.encoding)) << c.what;
    }
}

TEST(TextEncoding, Utf16ConvertsToUtf8OrStopsAtWhatIsNoCharacter) {
    const struct {
        const char* what;
        std::u16string text;
        std::string utf8;   // before the fault, when there is one
        // Lines and columns count from 1: after the line break the two spaces are columns 1 and 2,
        // so the surrogate behind them is at 2:3.
        std::string fault;  // "line:column rule", or empty
    } cases[] = {
        {"ASCII, two and three bytes, a pair", u"{\n\"\u00e9\u20ac\U0001F600\"}",
         "{\n\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"}", ""},
        {"empty", u"", "", ""},
        {"a high surrogate at the end", u"{\n  \xD83D", "{\n  ",
         "2:3 the high surrogate 0xD83D is not followed by a low one (0xDC00..0xDFFF): it is no "
         "character"},
        {"a high surrogate before another character",
         u"a\xDBFF"
         u"b",
         "a",
         "1:2 the high surrogate 0xDBFF is not followed by a low one (0xDC00..0xDFFF): it is no "
         "character"},
        {"a low surrogate alone; a pair counts as one column", u"\U0001F600\xDC00",
         "\xF0\x9F\x98\x80",
         "1:2 the low surrogate 0xDC00 follows no high one (0xD800..0xDBFF): it is no character"},
    };
    for (const ByteOrder order : {ByteOrder::Little, ByteOrder::Big}) {
        const TextEncoding encoding = order == ByteOrder::Little ? TextEncoding::Utf16LeWithBom
                                                                 : TextEncoding::Utf16BeWithBom;
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            // The helper puts a byte order mark first, yet it is neither expected in the text nor
            // counted as a column: the a before 0xDBFF is column 1, the fault column 2.
            const Utf8Conversion conversion = ConvertUtf16ToUtf8(Utf16(c.text, order), encoding);
            EXPECT_EQ(conversion.text, c.utf8);
            // No fault becomes the empty string, so one comparison checks place and rule, and also
            // that a good text has no fault.
            const std::string fault = conversion.fault
                                          ? std::to_string(conversion.fault->line) + ":" +
                                                std::to_string(conversion.fault->column) + " " +
                                                conversion.fault->rule
                                          : "";
            EXPECT_EQ(fault, c.fault);
        }
    }
    // The mark, { and } take six bytes, and x is a seventh without a partner. The two whole
    // characters are still converted, and the lone byte is placed after them, at column 3.
    const Utf8Conversion odd =
        ConvertUtf16ToUtf8(Utf16(u"{}", ByteOrder::Little) + "x", TextEncoding::Utf16LeWithBom);
    EXPECT_EQ(odd.text, "{}");
    // Fatal, because the next lines dereference the optional.
    ASSERT_TRUE(odd.fault);
    EXPECT_EQ(odd.fault->column, 3u);
    EXPECT_EQ(odd.fault->rule, "the text ends in a single byte, half a UTF-16 character");
}

TEST(TextEncoding, ColumnsCountCharacters) {
    const std::string text =
        "a\xC3\xA9\xF0\x9F\x98\x80"
        "b";  // a, é, U+1F600, b
    // The arguments are byte offsets, the end not included: a is byte 0, é bytes 1 and 2, U+1F600
    // bytes 3 to 6, b byte 7. An empty range counts nothing, even at offset 2, inside é.
    const CharacterColumns columns(text);
    EXPECT_EQ(columns.CharactersBetween(0, text.size()), 4u);
    EXPECT_EQ(columns.CharactersBetween(1, 3), 1u);
    EXPECT_EQ(columns.CharactersBetween(3, text.size()), 2u);
    EXPECT_EQ(columns.CharactersBetween(2, 2), 0u);
}

}  // namespace
}  // namespace qvignition::tools
