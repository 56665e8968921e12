#include "json/json_text.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace qvignition::json_text {

using nlohmann::json;

namespace {

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

// The JSON library's message without its prefix and position.
std::string SyntaxRule(const std::string& message) {
    const size_t column = message.find("column ");
    const size_t colon = message.find(": ", column == std::string::npos ? 0 : column);
    return colon == std::string::npos ? message : message.substr(colon + 2);
}

// Finds the tokens of a text that the JSON library has already accepted, one
// callback behind it: each token starts after white space and the separators
// ':' and ',', and its end follows from its first byte.
class TokenFinder {
  public:
    explicit TokenFinder(const std::string& text)
        : text_(text), next_(text.compare(0, 3, kByteOrderMark) == 0 ? 3 : 0) {}

    // The next token: its first byte and the byte just past it.
    std::pair<size_t, size_t> Next() {
        size_t begin = next_;
        while (begin < text_.size() && IsSeparator(text_[begin])) ++begin;
        next_ = End(begin);
        return {begin, next_};
    }

  private:
    static bool IsSeparator(char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ':' || c == ',';
    }

    size_t End(size_t begin) const {
        if (begin >= text_.size()) return begin;
        switch (text_[begin]) {
            case '"': {
                size_t at = begin + 1;
                while (at < text_.size() && text_[at] != '"') at += text_[at] == '\\' ? 2 : 1;
                return at + 1;
            }
            case 't':
            case 'n':
                return begin + 4;
            case 'f':
                return begin + 5;
            case '{':
            case '}':
            case '[':
            case ']':
                return begin + 1;
            default:  // a number, which may end the text
                return std::min(text_.find_first_not_of("0123456789+-.eE", begin), text_.size());
        }
    }

    const std::string& text_;
    size_t next_;
};

// Builds the document as the JSON library's own parser does, except that of
// two members with the same name in one object the first is kept: the value of
// a repeated name is read and dropped. (The library's parser callback would do
// this too, but it scans the parent object at the end of every object, which
// makes large texts quadratic.) With places to fill, it also follows where each
// token lies.
class FirstMemberKept {
  public:
    FirstMemberKept(json& root, const std::string& text, ValuePlaces* places)
        : root_(root), places_(places), tokens_(text) {}

    bool null() { return Add(nullptr); }
    bool boolean(bool value) { return Add(value); }
    bool number_integer(json::number_integer_t value) { return Add(value); }
    bool number_unsigned(json::number_unsigned_t value) { return Add(value); }
    bool number_float(json::number_float_t value, const json::string_t&) { return Add(value); }
    bool string(json::string_t& value) { return Add(std::move(value)); }
    bool binary(json::binary_t& value) { return Add(json::binary(std::move(value))); }
    bool start_object(std::size_t) { return Open(json::value_t::object); }
    bool start_array(std::size_t) { return Open(json::value_t::array); }
    bool end_object() { return Close(); }
    bool end_array() { return Close(); }

    bool key(json::string_t& name) {
        if (places_) Name(name);
        if (dropping_ > 0) return true;
        auto& members = open_.back()->get_ref<json::object_t&>();
        const auto [member, added] = members.emplace(std::move(name), nullptr);
        if (added) {
            member_ = &member->second;
        } else {
            dropNext_ = true;
            if (places_ && frames_.back().member) {
                places_->repeats.push_back({*frames_.back().member, frames_.back().memberName});
            }
        }
        return true;
    }

    // Syntax errors and numbers too large for any number type (such as 1e400).
    template <typename Exception>
    bool parse_error(std::size_t position, const std::string&, const Exception& error) {
        errorPosition_ = position;
        throw error;
    }

    // The byte (from 1) at which the last error was found.
    std::size_t ErrorPosition() const { return errorPosition_; }

  private:
    // An open array or object, as the places see it.
    struct Frame {
        std::optional<json::json_pointer> pointer;  // none when not recorded
        bool array = false;
        size_t elements = 0;  // the index of an array's next element
        // The member whose name came last: its pointer (none when not recorded)
        // and the first byte of its name.
        std::optional<json::json_pointer> member;
        size_t memberName = ValuePlace::kNoName;
        size_t ownName = ValuePlace::kNoName;  // the name of the array or object itself
        size_t begin = 0;
    };

    // Where the next value goes: the root, the end of the open array, or the
    // member whose name came last.
    json* Place(json&& value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        json& parent = *open_.back();
        if (parent.is_array()) {
            parent.get_ref<json::array_t&>().push_back(std::move(value));
            return &parent.get_ref<json::array_t&>().back();
        }
        *member_ = std::move(value);
        return member_;
    }

    // True when the value that starts now is dropped, or lies inside one.
    bool Dropping() {
        if (dropping_ == 0 && !dropNext_) return false;
        dropNext_ = false;
        return true;
    }

    bool Add(json&& value) {
        const bool dropped = Dropping();
        if (places_) Scalar(dropped);
        if (!dropped) Place(std::move(value));
        return true;
    }

    bool Open(json::value_t type) {
        const bool dropped = Dropping();
        if (places_) OpenFrame(dropped, type == json::value_t::array);
        if (dropped) {
            ++dropping_;
        } else {
            open_.push_back(Place(json(type)));
        }
        return true;
    }

    bool Close() {
        if (places_) CloseFrame();
        if (dropping_ > 0) {
            --dropping_;
        } else {
            open_.pop_back();
        }
        return true;
    }

    // --- Places ---

    // The pointer and name of the value that starts now; no pointer when it is
    // not recorded (dropped, or too deep).
    std::pair<std::optional<json::json_pointer>, size_t> NextValue(bool dropped) {
        if (frames_.empty()) return {json::json_pointer(), ValuePlace::kNoName};  // the top
        Frame& parent = frames_.back();
        if (!parent.array) {
            return {dropped ? std::nullopt : parent.member, parent.memberName};
        }
        const size_t index = parent.elements++;
        if (dropped || !parent.pointer || frames_.size() > places_->depth) {
            return {std::nullopt, ValuePlace::kNoName};
        }
        return {*parent.pointer / index, ValuePlace::kNoName};
    }

    void Name(const std::string& name) {
        Frame& object = frames_.back();
        object.memberName = tokens_.Next().first;
        object.member.reset();
        // The member's value lies one level below the object: recorded down to the depth.
        if (object.pointer && dropping_ == 0 && frames_.size() <= places_->depth) {
            object.member = *object.pointer / name;
        }
    }

    void Scalar(bool dropped) {
        const auto [begin, end] = tokens_.Next();
        const auto [pointer, name] = NextValue(dropped);
        if (pointer) places_->byPointer[*pointer] = ValuePlace{name, begin, end};
    }

    void OpenFrame(bool dropped, bool array) {
        const size_t begin = tokens_.Next().first;
        auto [pointer, name] = NextValue(dropped);
        Frame frame;
        frame.pointer = std::move(pointer);
        frame.array = array;
        frame.ownName = name;
        frame.begin = begin;
        frames_.push_back(std::move(frame));
    }

    void CloseFrame() {
        const size_t end = tokens_.Next().second;
        Frame& frame = frames_.back();
        if (frame.pointer) {
            places_->byPointer[*frame.pointer] = ValuePlace{frame.ownName, frame.begin, end};
        }
        frames_.pop_back();
    }

    json& root_;
    std::vector<json*> open_;  // the arrays and objects not yet closed
    json* member_ = nullptr;
    bool dropNext_ = false;
    size_t dropping_ = 0;  // depth inside a dropped array or object
    std::size_t errorPosition_ = 0;

    ValuePlaces* places_;
    TokenFinder tokens_;
    std::vector<Frame> frames_;
};

}  // namespace

TextPosition PositionAt(const std::string& text, size_t index) {
    return TextLines(text).PositionAt(index);
}

TextLines::TextLines(const std::string& text) : size_(text.size()), starts_{0} {
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
        starts_.push_back(at + 1);
    }
}

TextPosition TextLines::PositionAt(size_t index) const {
    index = std::min(index, size_);
    // The last line that starts at or before the byte.
    const size_t line = static_cast<size_t>(
        std::upper_bound(starts_.begin(), starts_.end(), index) - starts_.begin());
    return {line, index - starts_[line - 1] + 1};
}

std::string DescribePosition(const TextPosition& position) {
    return "line " + std::to_string(position.line) + ", column " + std::to_string(position.column);
}

SyntaxError::SyntaxError(size_t index, const std::string& rule)
    : std::runtime_error(rule), index_(index), rule_(rule) {}

json Parse(const std::string& text, ValuePlaces* places) {
    json document;
    FirstMemberKept builder(document, text, places);
    // The library counts bytes from 1: the byte at which it stopped.
    const auto index = [](size_t byte) { return byte > 0 ? byte - 1 : 0; };
    try {
        json::sax_parse(text, &builder);
        return document;
    } catch (const json::parse_error& error) {
        throw SyntaxError(index(error.byte), SyntaxRule(error.what()));
    } catch (const json::exception& error) {
        const std::string message = error.what();
        throw SyntaxError(index(builder.ErrorPosition()), message.substr(message.find("] ") + 2));
    }
}

std::string DescribeType(const json& value) {
    const std::string name = value.type_name();
    if (value.is_null()) return name;
    const bool vowel = name.find_first_of("aeiou") == 0;
    return (vowel ? "an " : "a ") + name;
}

}  // namespace qvignition::json_text
