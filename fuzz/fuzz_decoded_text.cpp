// The outer encoded-text decoding on any bytes: it never crashes; whatever it accepts is the
// strict canonical Base64 of UTF-8 text, with only white space around it, and re-encodes to
// the trimmed input; every failure names exactly the first fault, as reference models of the
// Base64 and UTF-8 rules find it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "bin/decoded_text.hpp"
#include "fuzz_target.hpp"

namespace {

using namespace quillgate::fuzz;

constexpr std::string_view LABEL = "updater signature";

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
    if (n % 4 == 1 && trimmed[n - 1] != '=' && !symbol(trimmed[n - 1]))
        return invalid_symbol(n - 1);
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

// How the UTF-8 check must describe the first ill-formed sequence, which starts at `at`: the
// bytes that were in range before the one that is not (1 for a byte that starts nothing), or
// an incomplete sequence when the bytes end first.
std::string reference_utf8_fault(std::span<const std::uint8_t> bytes, std::size_t at) {
    const std::uint8_t lead = bytes[at];
    std::size_t length = 0;
    std::uint8_t second_low = 0x80;
    std::uint8_t second_high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) second_low = 0xA0;
        if (lead == 0xED) second_high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) second_low = 0x90;
        if (lead == 0xF4) second_high = 0x8F;
    }
    const std::string index = std::to_string(at);
    std::size_t in_range = 1;
    for (; length != 0 && in_range < length; ++in_range) {
        if (at + in_range == bytes.size())
            return "incomplete utf-8 byte sequence from index " + index;
        const std::uint8_t next = bytes[at + in_range];
        const bool ok = in_range == 1 ? next >= second_low && next <= second_high
                                      : next >= 0x80 && next <= 0xBF;
        if (!ok) break;
    }
    return "invalid utf-8 sequence of " + std::to_string(in_range) + " bytes from index " + index;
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
        const auto invalid_at = reference_first_invalid_utf8(*model);
        require(invalid_at.has_value(), "only text that is not UTF-8 is refused as such");
        require(rest.substr(15) == reference_utf8_fault(*model, *invalid_at),
                "the UTF-8 failure names the first ill-formed sequence");
    }
    return 0;
}
