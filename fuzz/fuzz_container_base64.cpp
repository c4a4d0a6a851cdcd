// The container's strict Base64 decoder on any text: it accepts exactly the canonical padded
// Base64 (checked against a reference model and OpenSSL's encoder, so every accepted text
// round-trips), decodes into an output area of any size without writing past it, and agrees
// with the outer encoded-text decoder wherever their rules are the same.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base64/base64.hpp"
#include "bin/decoded_text.hpp"
#include "fuzz_target.hpp"

using namespace quillgate::fuzz;
namespace base64 = quillgate::base64;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    InputReader input({data, size});
    const std::size_t area_size = input.byte();
    const std::string_view text = as_text(input.rest());

    const auto decoded = base64::Base64::decode_to_vec(text);
    const auto model = reference_base64_decode(text);
    require(decoded.has_value() == model.has_value(), "exactly canonical Base64 is accepted");
    if (decoded) {
        require(*decoded == *model, "the decoded bytes are those of the Base64");
        require(base64_encode(*decoded) == text, "an accepted text round-trips");
    } else {
        require(decoded.error() == base64::DecodeError::InvalidBase64,
                "decode_to_vec never runs out of room");
    }

    // The fixed fields of the container texts: decode_exact refuses by length first and must
    // still accept exactly what decode_to_vec decodes to that many bytes.
    const auto exact_agrees = [&]<std::size_t N>(std::integral_constant<std::size_t, N>) {
        const auto exact = base64::Base64::decode_exact<N>(text);
        require(exact.has_value() == (decoded && decoded->size() == N) &&
                    (!exact || std::equal(exact->begin(), exact->end(), decoded->begin())),
                "decode_exact gives what decode_to_vec gives for its length");
    };
    exact_agrees(std::integral_constant<std::size_t, 42>{});
    exact_agrees(std::integral_constant<std::size_t, 64>{});
    exact_agrees(std::integral_constant<std::size_t, 74>{});

    // Into an area of any size: a separate allocation, so that a write past it is caught.
    std::vector<std::uint8_t> area(area_size, 0xA5);
    const auto written = base64::Base64Impl::decode(area, text);
    if (written) {
        require(decoded.has_value() && *written == decoded->size() &&
                    std::equal(decoded->begin(), decoded->end(), area.begin()),
                "decoding into an area gives what decode_to_vec gives");
        require(std::all_of(area.begin() + static_cast<std::ptrdiff_t>(*written), area.end(),
                            [](std::uint8_t b) { return b == 0xA5; }),
                "nothing is written behind the decoded bytes");
    } else if (decoded && area_size >= decoded->size()) {
        fail("a canonical text decodes into an area large enough for it");
    } else if (decoded) {
        require(written.error() == base64::DecodeError::OutputTooSmall,
                "a canonical text too long for the area is OutputTooSmall");
    }

    // The outer decoder trims white space and checks UTF-8 after decoding; on a text without
    // white space around it, its Base64 rules are the same as the container's.
    if (reference_trim(text).size() == text.size()) {
        const auto outer = quillgate::tool::decoded_text(text, "text");
        if (outer) {
            require(decoded && as_bytes(*outer).size() == decoded->size() &&
                        std::equal(decoded->begin(), decoded->end(), as_bytes(*outer).begin()),
                    "both decoders give the same bytes");
        } else if (outer.error().message.starts_with("text is not UTF-8: ")) {
            require(decoded.has_value(),
                    "the outer decoder refuses as not UTF-8 only what decodes");
        } else {
            require(!decoded.has_value(),
                    "the outer decoder refuses as Base64 only what the container refuses");
        }
    }
    return 0;
}
