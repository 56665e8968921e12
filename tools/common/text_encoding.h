// The encoding of a text file that people save with whatever editor or shell
// they have (Windows PowerShell 5 writes UTF-16 LE with a byte-order mark), as
// its first bytes show it, and UTF-16 converted to UTF-8.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace qvignition::tools {

enum class TextEncoding {
    Utf8,  // also any text that is none of the others, valid UTF-8 or not
    Utf8WithBom,
    Utf16LeWithBom,
    Utf16BeWithBom,
    Utf16LeWithoutBom,
    Utf16BeWithoutBom,
    Utf32LeWithBom,
    Utf32BeWithBom,
    Utf32LeWithoutBom,
    Utf32BeWithoutBom,
};

// The encoding that the first bytes of `bytes` show: a byte-order mark, or
// without one NUL bytes in every other place (UTF-16) or in three places of
// every four (UTF-32) of the first characters.
TextEncoding DetectEncoding(const std::string& bytes);

bool IsUtf8(TextEncoding encoding);
bool IsUtf16WithBom(TextEncoding encoding);

// "UTF-16 LE with a BOM".
std::string EncodingName(TextEncoding encoding);

// "is UTF-16 LE with a BOM", or for an encoding told without a byte-order mark
// "looks like UTF-16 LE without a BOM (...)", with what shows it.
std::string DescribeEncoding(TextEncoding encoding);

// Where a UTF-16 text stops being one: line and column (from 1, a column
// counting characters) and why, in words.
struct DecodingFault {
    size_t line = 1;
    size_t column = 1;
    std::string rule;
};

struct Utf8Conversion {
    std::string text;                    // without the byte-order mark
    std::optional<DecodingFault> fault;  // the first place that is no character
};

// A UTF-16 text with its byte-order mark (`encoding` says which order) in
// UTF-8. An unpaired surrogate, or a last byte without its pair, is a fault.
Utf8Conversion ConvertUtf16ToUtf8(const std::string& bytes, TextEncoding encoding);

// Columns in characters of a UTF-8 text: its continuation bytes are found
// once, so that each count costs two searches.
class CharacterColumns {
  public:
    explicit CharacterColumns(const std::string& utf8);
    // The characters that start in bytes [begin, end) of the text.
    size_t CharactersBetween(size_t begin, size_t end) const;

  private:
    std::vector<size_t> continuations_;  // the byte indexes of continuation bytes
};

}  // namespace qvignition::tools
