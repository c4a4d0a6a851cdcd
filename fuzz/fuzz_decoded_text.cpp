// The outer encoded-text decoding on any bytes: it never crashes; whatever it accepts is the
// strict canonical Base64 of UTF-8 text, with only white space around it; every failure names
// a fault that is really there.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bin/decoded_text.hpp"
#include "oracle.hpp"

namespace {

using namespace quillgate::fuzz;

constexpr std::string_view LABEL = "updater signature";

// The decimal number at the front of `text`, and what follows it.
std::size_t leading_number(std::string_view& text) {
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    require(error == std::errc(), "the message holds a number where expected");
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return value;
}

// The first fault of a trimmed text that is not canonical Base64, as the decoder must name it:
// a lone trailing byte first, then the groups before the final one, then the final group left
// to right, then its length, padding and leftover bits. Nothing for a canonical text.
std::optional<std::string> reference_base64_fault(std::string_view trimmed) {
    constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto symbol = [&](char c) { return alphabet.find(c) != std::string_view::npos; };
    const auto invalid_symbol = [&](std::size_t offset) {
        return "Invalid symbol " + std::to_string(static_cast<std::uint8_t>(trimmed[offset])) +
               ", offset " + std::to_string(offset) + ".";
    };
    const std::size_t n = trimmed.size();
    if (n == 0) return std::nullopt;
    if (n % 4 == 1 && trimmed[n - 1] != '=' && !symbol(trimmed[n - 1])) return invalid_symbol(n - 1);
    const std::size_t final_start = n % 4 == 0 ? n - 4 : n - n % 4;
    for (std::size_t i = 0; i < final_start; ++i) {
        if (!symbol(trimmed[i])) return invalid_symbol(i);
    }
    std::optional<std::size_t> first_pad;
    std::size_t symbols = 0;
    for (std::size_t i = final_start; i < n; ++i) {
        if (trimmed[i] == '=') {
            if (i - final_start < 2) return invalid_symbol(i);
            if (!first_pad) first_pad = i;
        } else if (first_pad) {
            return invalid_symbol(*first_pad);
        } else if (!symbol(trimmed[i])) {
            return invalid_symbol(i);
        } else {
            ++symbols;
        }
    }
    if (symbols == 1) return "Invalid input length: " + std::to_string(n);
    if ((n - final_start) % 4 != 0) return std::string("Invalid padding");
    const std::size_t last = final_start + symbols - 1;
    const std::size_t leftover_bits = symbols == 2 ? 4 : symbols == 3 ? 2 : 0;
    if (alphabet.find(trimmed[last]) % (std::size_t{1} << leftover_bits) != 0) {
        return "Invalid last symbol " + std::to_string(static_cast<std::uint8_t>(trimmed[last])) +
               ", offset " + std::to_string(last) + ".";
    }
    return std::nullopt;
}

void check_utf8_message(std::string_view message, std::span<const std::uint8_t> decoded) {
    const auto invalid_at = reference_first_invalid_utf8(decoded);
    require(invalid_at.has_value(), "only text that is not UTF-8 is refused as such");
    std::string_view rest = message;
    if (rest.starts_with("invalid utf-8 sequence of ")) {
        rest.remove_prefix(26);
        const std::size_t length = leading_number(rest);
        require(length >= 1 && length <= 3, "an ill-formed part is 1 to 3 bytes long");
        require(rest.starts_with(" bytes from index "), "' bytes from index ' follows");
        rest.remove_prefix(18);
        require(*invalid_at + length <= decoded.size(), "the ill-formed part lies inside the text");
    } else {
        require(rest.starts_with("incomplete utf-8 byte sequence from index "),
                "the UTF-8 message is one of the two forms");
        rest.remove_prefix(42);
    }
    const std::size_t index = leading_number(rest);
    require(rest.empty(), "the message ends with the index");
    require(index == *invalid_at, "the index is that of the first ill-formed sequence");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = as_text({data, size});
    const auto decoded = quillgate::tool::decoded_text(text, LABEL);
    const std::string_view trimmed = reference_trim(text);
    const auto model = reference_base64_decode(trimmed);
    require(model.has_value() == !reference_base64_fault(trimmed).has_value(),
            "the two reference models agree on what is canonical");

    if (decoded) {
        require(model.has_value(), "only canonical Base64 is accepted");
        require(as_bytes(*decoded).size() == model->size() &&
                    std::equal(model->begin(), model->end(), as_bytes(*decoded).begin()),
                "the decoded bytes are those of the Base64");
        require(base64_encode(as_bytes(*decoded)) == trimmed,
                "the decoded text re-encodes to the trimmed input");
        require(!reference_first_invalid_utf8(as_bytes(*decoded)), "the decoded text is UTF-8");
        return 0;
    }

    const std::string_view message = decoded.error().message;
    require(message.starts_with(LABEL), "a failure starts with its label");
    const std::string_view rest = message.substr(LABEL.size());
    if (rest.starts_with(" is not valid base64: ")) {
        require(!model.has_value(), "canonical Base64 is never refused");
        const auto fault = reference_base64_fault(trimmed);
        require(fault.has_value() && rest.substr(22) == *fault, "the first fault is the one named");
    } else {
        require(rest.starts_with(" is not UTF-8: "), "a failure is about Base64 or UTF-8");
        require(model.has_value(), "the UTF-8 check comes after a successful decoding");
        check_utf8_message(rest.substr(15), *model);
    }
    return 0;
}
