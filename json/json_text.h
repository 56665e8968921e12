// Reading JSON texts that people write: the document with the first of two
// repeated member names kept, syntax errors at their line and column, and on
// request the place in the text of every member and element, for faults that
// point at a key or a value.
#pragma once

#include <cstddef>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace qvignition::json_text {

// A line and a column, both from 1; a column counts bytes.
struct TextPosition {
    size_t line = 1;
    size_t column = 1;
};

// The position of the byte at `index` (from 0) of `text`; an index past the end
// is the position just after the last byte.
TextPosition PositionAt(const std::string& text, size_t index);

// The positions of many bytes of one text: its lines are found once, so that
// each position costs a search instead of a walk from the start.
class TextLines {
  public:
    explicit TextLines(const std::string& text);
    // As PositionAt(text, index).
    TextPosition PositionAt(size_t index) const;

  private:
    size_t size_;
    std::vector<size_t> starts_;  // the first byte of each line
};

// "line L, column C".
std::string DescribePosition(const TextPosition& position);

// A text that is not one JSON value: where the parser stopped and why, in the
// JSON library's words without its own prefix and position.
class SyntaxError : public std::runtime_error {
  public:
    SyntaxError(size_t index, const std::string& rule);
    size_t index() const { return index_; }  // the byte (from 0) at which it was found
    const std::string& rule() const { return rule_; }

  private:
    size_t index_;
    std::string rule_;
};

// Where one value lies in the text, as byte indexes (from 0).
struct ValuePlace {
    static constexpr size_t kNoName = static_cast<size_t>(-1);
    size_t name = kNoName;  // the opening quote of its member name; none for elements
    size_t begin = 0;       // its first byte
    size_t end = 0;         // just past its last byte ('}' or ']' for objects and arrays)
};

// The places of the values of a document, by JSON pointer ("" the whole
// document, "/a/0" element 0 of member "a"), for the values at most `depth`
// levels below the top (deeper ones are not recorded, so a deeply nested text
// costs no more than a flat one).
struct ValuePlaces {
    explicit ValuePlaces(size_t depth) : depth(depth) {}
    size_t depth;
    std::map<nlohmann::json::json_pointer, ValuePlace> byPointer;
    // Member names that repeat an earlier name of the same object, with the
    // pointer of the member that was kept: their values are dropped.
    struct Repeat {
        nlohmann::json::json_pointer pointer;
        size_t name = 0;
    };
    std::vector<Repeat> repeats;
};

// Parses one whole JSON text; a leading UTF-8 byte-order mark is skipped. Of two
// members with the same name in one object the first is kept. Fills `places`
// when given. Throws SyntaxError (also for a number too large for any number
// type, such as 1e400).
nlohmann::json Parse(const std::string& text, ValuePlaces* places = nullptr);

// "a number", "an object", "null": the JSON type of `value` with its article.
std::string DescribeType(const nlohmann::json& value);

}  // namespace qvignition::json_text
