/*
 * Parses JSON text into a tree of Json values by recursive descent, and supplies the hex and file
 * helpers that go with it. A parser object holds a view of the text and one read position, which
 * the parsing steps share and move forward as they accept input. Arrays and objects call back into
 * the value parser for their elements, so nesting in the text becomes nesting of calls. Errors the
 * parser detects leave as std::runtime_error with the offset reached, and no partial tree is
 * returned.
 */
#include "support/json.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace quillgate::test {

// Json names this class as a friend, which lets it fill the private fields directly. It therefore
// has to stay in the same namespace as Json, not in an unnamed one.
class JsonParser {
public:
    explicit JsonParser(std::string_view text) : text_(text) {}

    // Exactly one value may fill the text, with white space allowed around it: "1 2" parses 1,
    // then fails with "trailing data" at offset 2.
    Json parse_document() {
        Json value = parse_value();
        skip_space();
        if (pos_ != text_.size()) fail("trailing data");
        return value;
    }

private:
    [[noreturn]] void fail(const char* what) const {
        throw std::runtime_error(std::string("json: ") + what + " at offset " +
                                 std::to_string(pos_));
    }
    void skip_space() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\n' ||
                                       text_[pos_] == '\r' || text_[pos_] == '\t'))
            ++pos_;
    }
    // Skips white space first, so after it returns pos_ is at the returned character and a caller
    // may step over it with a plain ++pos_.
    char peek() {
        skip_space();
        if (pos_ >= text_.size()) fail("unexpected end");
        return text_[pos_];
    }
    void consume(char c) {
        if (peek() != c) fail("unexpected character");
        ++pos_;
    }
    // Does not skip white space, so it relies on the peek() at the start of parse_value(). Near
    // the end of the text substr gives a shorter view, which compares unequal.
    bool consume_word(std::string_view word) {
        if (text_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }

    Json parse_value() {
        Json v;
        const char c = peek();
        if (c == '{') {
            v.type_ = Json::Type::Object;
            ++pos_;
            if (peek() == '}') {
                ++pos_;
                return v;
            }
            // After a comma the loop must find another key, so {"a":1,} fails in parse_string() on
            // the brace. A repeated key keeps its first value, because emplace does not overwrite.
            for (;;) {
                std::string key = parse_string();
                consume(':');
                v.object_.emplace(std::move(key), parse_value());
                if (peek() == ',') {
                    ++pos_;
                    continue;
                }
                consume('}');
                return v;
            }
        }
        if (c == '[') {
            v.type_ = Json::Type::Array;
            ++pos_;
            if (peek() == ']') {
                ++pos_;
                return v;
            }
            for (;;) {
                v.array_.push_back(parse_value());
                if (peek() == ',') {
                    ++pos_;
                    continue;
                }
                consume(']');
                return v;
            }
        }
        if (c == '"') {
            v.type_ = Json::Type::String;
            v.string_ = parse_string();
            return v;
        }
        if (consume_word("true")) {
            v.type_ = Json::Type::Bool;
            v.bool_ = true;
            return v;
        }
        // bool_ already starts as false, and a new Json is already null, so neither word needs a
        // value stored.
        if (consume_word("false")) {
            v.type_ = Json::Type::Bool;
            return v;
        }
        if (consume_word("null")) return v;
        const std::size_t start = pos_;
        while (pos_ < text_.size() &&
               std::string_view("+-0123456789.eE").find(text_[pos_]) != std::string_view::npos)
            ++pos_;
        if (start == pos_) fail("unexpected character");
        v.type_ = Json::Type::Number;
        // strtod needs a terminating NUL, which a view into the text does not have, hence the
        // copy.
        v.number_ = std::strtod(std::string(text_.substr(start, pos_ - start)).c_str(), nullptr);
        return v;
    }

    // Packs the code point into one to four bytes, six bits in each continuation byte. U+20AC
    // takes the three-byte branch and gives E2 82 AC.
    static void append_utf8(std::string& out, std::uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    std::uint32_t parse_hex4() {
        if (pos_ + 4 > text_.size()) fail("short \\u escape");
        const std::string digits(text_.substr(pos_, 4));
        pos_ += 4;
        return static_cast<std::uint32_t>(std::strtoul(digits.c_str(), nullptr, 16));
    }

    std::string parse_string() {
        consume('"');
        std::string out;
        // Reads text_ directly instead of through peek(), which would drop the white space inside
        // the string.
        for (;;) {
            if (pos_ >= text_.size()) fail("unterminated string");
            const char c = text_[pos_++];
            if (c == '"') return out;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos_ >= text_.size()) fail("unterminated escape");
            const char e = text_[pos_++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    std::uint32_t cp = parse_hex4();
                    if (cp >= 0xD800 && cp < 0xDC00 && text_.substr(pos_, 2) == "\\u") {
                        pos_ += 2;
                        const std::uint32_t low = parse_hex4();
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    }
                    append_utf8(out, cp);
                    break;
                }
                default: fail("bad escape");
            }
        }
    }

    std::string_view text_;
    // Offset of the next unread byte. It never passes text_.size(), which the substr calls need,
    // since they throw beyond that.
    std::size_t pos_ = 0;
};

Json Json::parse(std::string_view text) { return JsonParser(text).parse_document(); }

// The file's contents are a temporary that lives until parse() returns; that is enough, because
// the tree holds its own copies of strings.
Json Json::parse_file(const std::string& path) { return parse(read_file(path)); }

const Json& Json::operator[](const std::string& key) const {
    const auto& obj = as_object();
    const auto it = obj.find(key);
    if (it == obj.end()) throw std::runtime_error("json: missing key " + key);
    return it->second;
}

std::size_t Json::size() const {
    if (type_ == Type::Array) return array_.size();
    if (type_ == Type::Object) return object_.size();
    throw std::runtime_error("json: size of a scalar");
}

// On a value that is not an object, as_object() throws before any key is compared.
void Json::require_only_keys(std::initializer_list<std::string_view> allowed) const {
    for (const auto& [key, value] : as_object()) {
        bool known = false;
        for (const auto a : allowed) known = known || key == a;
        if (!known) throw std::runtime_error("json: unknown key " + key);
    }
}

// Accepts both letter cases and no separators; empty input gives an empty vector. "1f" becomes 1 *
// 16 + 15 = 31.
std::vector<std::uint8_t> from_hex(std::string_view hex) {
    if (hex.size() % 2 != 0) throw std::runtime_error("hex: odd length");
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        throw std::runtime_error("hex: bad digit");
    };
    std::vector<std::uint8_t> out(hex.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::uint8_t>(nibble(hex[2 * i]) * 16 + nibble(hex[2 * i + 1]));
    return out;
}

// Writes lower case, high digit first, so upper-case hex does not survive a round trip through
// from_hex() unchanged.
std::string to_hex(const std::uint8_t* data, std::size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * size);
    for (std::size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

std::string read_file(const std::string& path) {
    // Binary mode keeps the bytes as stored, without newline translation on platforms that do it.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string vectors_dir() { return QUILLGATE_VECTORS_DIR; }

}  // namespace quillgate::test
