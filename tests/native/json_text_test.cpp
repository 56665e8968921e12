// The places of values in a JSON text: every kind of token, after white space of
// every kind, escapes that look like the end of a string, and the depth limit.
#include "json/json_text.h"

#include <gtest/gtest.h>

#include <string>

namespace qvignition::json_text {
namespace {

using Pointer = nlohmann::json::json_pointer;

// Parses JSON texts with Parse and checks the byte ranges it records in ValuePlaces, by cutting
// them out of the text again with Slice. Ranges are offsets from the first byte of the text, with
// the end just past the value. The number given to ValuePlaces limits how deep values are
// recorded, the whole document being depth 0, and members whose name was already used go to a
// separate list, repeats. The tests of TextLines and PositionAt turn offsets into lines and
// columns, both counted from 1.
std::string Slice(const std::string& text, size_t begin, size_t end) {
    return text.substr(begin, end - begin);
}

TEST(JsonPlaces, EveryValueAndNameAtItsBytes) {
    // Starts with a byte order mark of three bytes, which the offsets count although it belongs to
    // no value.
    const std::string text =
        "\xEF\xBB\xBF{\"a\\\\\":\t[true,false,null,-1.5e-3,{\"b/c\":\"x\\\"]\"}],\r\n"
        "  \"d~\" : \"\\u00e9\" ,\"e\":[[]],\"a\\\\\":0}";
    // Just deep enough for the deepest value, the member "b/c" of the object in the first array.
    ValuePlaces places(3);
    Parse(text, &places);
    const struct {
        const char* pointer;
        const char* name;   // the text from the name's first byte to the value, or ""
        const char* value;  // the value's text
    } cases[] = {
        {"", "", nullptr},
        {"/a\\", "\"a\\\\\":\t", "[true,false,null,-1.5e-3,{\"b/c\":\"x\\\"]\"}]"},
        {"/a\\/0", "", "true"},
        {"/a\\/1", "", "false"},
        {"/a\\/2", "", "null"},
        {"/a\\/3", "", "-1.5e-3"},
        {"/a\\/4", "", "{\"b/c\":\"x\\\"]\"}"},
        {"/a\\/4/b~1c", "\"b/c\":", "\"x\\\"]\""},
        {"/d~0", "\"d~\" : ", "\"\\u00e9\""},
        {"/e", "\"e\":", "[[]]"},
        {"/e/0", "", "[]"},
    };
    // Equal sizes show that nothing beyond the table is recorded; the repeated member at the end
    // adds no entry here.
    EXPECT_EQ(places.byPointer.size(), std::size(cases));
    for (const auto& c : cases) {
        // In a JSON pointer "~1" stands for a slash and "~0" for a tilde inside a name.
        const auto found = places.byPointer.find(Pointer(c.pointer));
        ASSERT_NE(found, places.byPointer.end()) << c.pointer;
        const ValuePlace& place = found->second;
        // Only the document itself has no text in the table; it is all that follows the byte order
        // mark.
        const std::string value = c.value ? c.value : text.substr(3);
        EXPECT_EQ(Slice(text, place.begin, place.end), value) << c.pointer;
        if (*c.name) {
            EXPECT_EQ(Slice(text, place.name, place.begin), c.name) << c.pointer;
        } else {
            EXPECT_EQ(place.name, ValuePlace::kNoName) << c.pointer;
        }
    }
    ASSERT_EQ(places.repeats.size(), 1u);
    EXPECT_EQ(places.repeats[0].pointer, Pointer("/a\\"));
    EXPECT_EQ(PositionAt(text, places.repeats[0].name).line, 2u);
    // Five bytes: two quotes, the letter and the two backslashes of the escape.
    EXPECT_EQ(Slice(text, places.repeats[0].name, places.repeats[0].name + 5), "\"a\\\\\"");
}

TEST(JsonPlaces, AValueThatEndsTheText) {
    // A number has no closing character, so its end is known only when the text ends. For " 2e5"
    // the range is 1 to 4.
    for (const std::string text : {"-1", " 2e5", "true", "\"x\""}) {
        ValuePlaces places(0);
        Parse(text, &places);
        const ValuePlace& place = places.byPointer.at(Pointer());
        EXPECT_EQ(place.end, text.size()) << text;
        EXPECT_EQ(place.begin, text.find_first_not_of(' ')) << text;
    }
}

TEST(JsonPlaces, OnlyValuesDownToTheDepthAreRecorded) {
    // Arrays nested this deep must neither stop the parse nor fill the table: of them only "/a"
    // and "/a/0" lie within depth 2.
    const int depth = 100000;
    const std::string text = "{\"a\": " + std::string(depth, '[') + std::string(depth, ']') +
                             ", \"b\": {\"c\": {\"d\": 1, \"d\": 2}}, \"b\": 3}";
    ValuePlaces places(2);
    const nlohmann::json document = Parse(text, &places);
    EXPECT_EQ(document["b"]["c"]["d"], 1) << "the first of a repeated name is kept";
    for (const char* pointer : {"", "/a", "/a/0", "/b", "/b/c"}) {
        EXPECT_EQ(places.byPointer.count(Pointer(pointer)), 1u) << pointer;
    }
    EXPECT_EQ(places.byPointer.size(), 5u);
    // "d" is repeated at depth 3 and left out, "b" at depth 1 and listed.
    ASSERT_EQ(places.repeats.size(), 1u) << "a repeat below the depth is not recorded";
    EXPECT_EQ(places.repeats[0].pointer, Pointer("/b"));
}

TEST(TextPositions, LinesAndColumnsOfEveryByte) {
    const struct {
        size_t index;
        size_t line;
        size_t column;
    } cases[] = {
        {0, 1, 1}, {2, 1, 3}, {3, 2, 1}, {4, 3, 1}, {6, 3, 3}, {7, 4, 1}, {8, 4, 1}, {99, 4, 1},
    };
    const std::string text = "ab\n\nc\r\n";  // the last line is empty
    const TextLines lines(text);
    for (const auto& c : cases) {
        for (const TextPosition position : {lines.PositionAt(c.index), PositionAt(text, c.index)}) {
            EXPECT_EQ(position.line, c.line) << c.index;
            EXPECT_EQ(position.column, c.column) << c.index;
        }
    }
    EXPECT_EQ(TextLines("").PositionAt(5).column, 1u);
}

// The library's profiles are read as the JSON library reads them: a NUL ends
// the text. Readers that must see the whole text check what follows the value.
TEST(JsonPlaces, TheTextEndsAtANulCharacter) {
    // The length is given because a plain literal would end at the NUL. It covers the 8 bytes of
    // the object, the NUL, the 4 bytes after it and the literal's own closing NUL.
    const std::string text("{\"a\": 1}\0{\"b\"", 14);
    ValuePlaces places(1);
    EXPECT_EQ(Parse(text, &places), nlohmann::json({{"a", 1}}));
    EXPECT_EQ(places.byPointer.at(Pointer()).end, 8u);
    EXPECT_EQ(Parse(text), nlohmann::json({{"a", 1}}));
}

}  // namespace
}  // namespace qvignition::json_text
