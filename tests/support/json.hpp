// A small JSON reader for the test-vector files: objects, arrays, strings (with \u escapes),
// numbers, booleans and null. Test-only; a malformed file fails the test that reads it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quillgate::test {

class Json {
public:
    enum class Type { Null, Bool, Number, String, Array, Object };

    static Json parse(std::string_view text);
    static Json parse_file(const std::string& path);

    Type type() const { return type_; }
    bool is_null() const { return type_ == Type::Null; }
    bool as_bool() const {
        expect(Type::Bool);
        return bool_;
    }
    double as_number() const {
        expect(Type::Number);
        return number_;
    }
    std::int64_t as_int() const { return static_cast<std::int64_t>(as_number()); }
    const std::string& as_string() const {
        expect(Type::String);
        return string_;
    }
    const std::vector<Json>& as_array() const {
        expect(Type::Array);
        return array_;
    }
    const std::map<std::string, Json>& as_object() const {
        expect(Type::Object);
        return object_;
    }

    bool contains(const std::string& key) const { return as_object().count(key) != 0; }
    const Json& operator[](const std::string& key) const;
    const Json& operator[](std::size_t index) const { return as_array().at(index); }
    std::size_t size() const;

    // Throws unless every key of this object is one of `allowed`: a typo in a data file must
    // not silently skip cases.
    void require_only_keys(std::initializer_list<std::string_view> allowed) const;

private:
    void expect(Type t) const {
        if (type_ != t) throw std::runtime_error("json: unexpected value type");
    }
    friend class JsonParser;
    Type type_ = Type::Null;
    bool bool_ = false;
    double number_ = 0;
    std::string string_;
    std::vector<Json> array_;
    std::map<std::string, Json> object_;
};

std::vector<std::uint8_t> from_hex(std::string_view hex);
std::string to_hex(const std::uint8_t* data, std::size_t size);
template <typename Bytes>
std::string to_hex(const Bytes& bytes) {
    return to_hex(std::data(bytes), std::size(bytes));
}

std::string read_file(const std::string& path);

// Directory of the checked-in vectors (tests/vectors), set by the build.
std::string vectors_dir();

}  // namespace quillgate::test
