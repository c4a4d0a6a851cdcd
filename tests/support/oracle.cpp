/*
 * Supplies expected results for tests, partly from small models and partly from OpenSSL's EVP
 * interface. The Base64 model decodes by table lookup and then hands its result to the OpenSSL
 * encoder, whose output decides whether the text was canonical. The digest and Ed25519 functions
 * hold OpenSSL objects in unique_ptr and pass call results through openssl_require, so a set-up
 * failure becomes an exception and not a wrong answer. Signing and public key derivation both
 * rebuild the key from its seed on each call.
 */
#include "support/oracle.hpp"

#include <openssl/evp.h>

#include <fstream>
#include <memory>
#include <stdexcept>

namespace quillgate::test {

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    // EVP_EncodeBlock writes 4 characters per started group of 3 bytes and a terminating NUL.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    // The length parameter is an int, so the input must be no longer than an int can hold.
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                       static_cast<int>(bytes.size()));
    // The returned length leaves out the NUL, so this cuts it off: 4 input bytes get a buffer of 9
    // characters and end as 8.
    text.resize(static_cast<std::size_t>(length));
    return text;
}

std::optional<std::vector<std::uint8_t>> reference_base64_decode(std::string_view text) {
    constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (text.size() % 4 != 0) return std::nullopt;
    // At most two pads are taken off. In "Z===" the third stays among the symbols and fails the
    // alphabet lookup.
    std::size_t pads = 0;
    while (pads < 2 && pads < text.size() && text[text.size() - 1 - pads] == '=') ++pads;
    const std::string_view symbols = text.substr(0, text.size() - pads);

    std::vector<std::uint8_t> out;
    std::uint32_t bits = 0;
    int held = 0;
    for (const char c : symbols) {
        const std::size_t value = alphabet.find(c);
        if (value == std::string_view::npos) return std::nullopt;
        // Old bits run off the top of the 32-bit value harmlessly, because at most 12 bits are
        // waiting to be written at a time.
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        held += 6;
        if (held >= 8) {
            held -= 8;
            // The cast keeps the low 8 bits of the shifted value. For "Zg==" the symbols 25 and 32
            // give 1632 with 12 bits held; shifted right by 4 that is 0x66, 'f', and the 4 bits
            // left are zero. "Zh==" yields the same byte but leaves a 1 behind, which only the
            // encoding check below notices.
            out.push_back(static_cast<std::uint8_t>(bits >> held));
        }
    }
    // A surplus pad, a missing one, a lone symbol in the last group or leftover bits that are
    // not zero all make a text that the encoder never writes.
    if (base64_encode(out) != text) return std::nullopt;
    return out;
}

namespace {

// The Unicode White_Space code points.
constexpr std::array<char32_t, 25> WHITE_SPACE_CODE_POINTS = {
    0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
    0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
    0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000,
};

// Encodes in one to three bytes, enough for code points up to U+FFFF; the table above ends at
// U+3000. U+0085 becomes C2 85 and U+3000 becomes E3 80 80. A larger code point would need a
// four-byte branch.
std::string utf8_of(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

}  // namespace

// Works on whole encoded sequences, not single bytes, and returns a view into the caller's text,
// which must outlive it. Text made up of white space alone gives an empty view.
std::string_view reference_trim(std::string_view text) {
    // Built on the first call and shared by later ones.
    static const std::vector<std::string> spaces = [] {
        std::vector<std::string> out;
        for (const char32_t c : WHITE_SPACE_CODE_POINTS) out.push_back(utf8_of(c));
        return out;
    }();
    // Passes repeat until one removes nothing, since a removed space can uncover one that stands
    // earlier in the list. With a space and then a tab in front of "x", the first pass tries the
    // tab in vain and removes the space, the second removes the tab, and the third ends the loop.
    for (bool trimmed = true; trimmed;) {
        trimmed = false;
        for (const auto& space : spaces) {
            if (text.starts_with(space)) {
                text.remove_prefix(space.size());
                trimmed = true;
            }
            if (text.ends_with(space)) {
                text.remove_suffix(space.size());
                trimmed = true;
            }
        }
    }
    return text;
}

// Reads the lead byte for the length, gathers the payload bits, then judges the value. Each
// failure reports the offset of the lead byte, even when a later byte of the sequence is at fault.
std::optional<std::size_t> reference_first_invalid_utf8(std::span<const std::uint8_t> bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::uint8_t lead = bytes[i];
        std::size_t length = 0;
        char32_t value = 0;
        if (lead < 0x80) {
            length = 1;
            value = lead;
        } else if (lead >= 0xC0 && lead < 0xE0) {
            length = 2;
            value = lead & 0x1F;
        } else if (lead >= 0xE0 && lead < 0xF0) {
            length = 3;
            value = lead & 0x0F;
        } else if (lead >= 0xF0 && lead < 0xF8) {
            length = 4;
            value = lead & 0x07;
        } else {
            // A continuation byte (80 to BF) or F8 to FF cannot start a sequence. C0 and C1 pass
            // the branches above and are refused by the smallest-value check.
            return i;
        }
        // A sequence cut off by the end of the input is invalid; testing this first keeps the loop
        // below within the span.
        if (i + length > bytes.size()) return i;
        for (std::size_t k = 1; k < length; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) return i;
            value = (value << 6) | (bytes[i + k] & 0x3F);
        }
        // The shortest form only, no surrogates, nothing above U+10FFFF.
        constexpr std::array<char32_t, 5> smallest = {0, 0, 0x80, 0x800, 0x10000};
        // Indexed by sequence length, 1 to 4. C0 AF decodes to 0x2F, below the 0x80 that two bytes
        // require; ED A0 80 gives the surrogate 0xD800, and F4 90 80 80 gives 0x110000, past the
        // last code point.
        if (value < smallest[length] || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF)
            return i;
        i += length;
    }
    return std::nullopt;
}

std::vector<std::string_view> reference_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n') continue;
        std::size_t end = i;
        // The test against start keeps the look-back inside the current line and, at the start of
        // the text, inside the buffer. Just one carriage return is dropped.
        if (end > start && text[end - 1] == '\r') --end;
        lines.push_back(text.substr(start, end - start));
        start = i + 1;
    }
    // A carriage return at the very end, with no line feed after it, stays in the line.
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

namespace {

// A failing OpenSSL call is a broken test set-up, not a finding: it throws, which fails the
// test and stops a fuzz target.
void openssl_require(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("OpenSSL oracle: ") + what + " failed");
}

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

PkeyPtr private_key(const std::array<std::uint8_t, 32>& seed) {
    PkeyPtr key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()),
                &EVP_PKEY_free);
    openssl_require(key != nullptr, "EVP_PKEY_new_raw_private_key");
    return key;
}

// Fits 64-byte digests only: any other length throws, so a shorter digest can't pass with zeros at
// its end.
std::array<std::uint8_t, 64> openssl_digest(const EVP_MD* md,
                                            std::span<const std::uint8_t> message) {
    std::array<std::uint8_t, 64> out{};
    unsigned int length = 0;
    openssl_require(
        EVP_Digest(message.data(), message.size(), out.data(), &length, md, nullptr) == 1 &&
            length == out.size(),
        "OpenSSL EVP_Digest");
    return out;
}

}  // namespace

std::array<std::uint8_t, 64> openssl_sha512(std::span<const std::uint8_t> message) {
    return openssl_digest(EVP_sha512(), message);
}

std::array<std::uint8_t, 64> openssl_blake2b512(std::span<const std::uint8_t> message) {
    return openssl_digest(EVP_blake2b512(), message);
}

std::array<std::uint8_t, 64> openssl_blake2b512_of_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    MdCtxPtr ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    openssl_require(ctx && EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) == 1,
                    "EVP_DigestInit_ex(BLAKE2b-512)");
    std::string chunk(1 << 20, '\0');
    while (in) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        openssl_require(
            EVP_DigestUpdate(ctx.get(), chunk.data(), static_cast<std::size_t>(in.gcount())) == 1,
            "EVP_DigestUpdate");
    }
    std::array<std::uint8_t, 64> digest{};
    unsigned int size = 0;
    openssl_require(
        EVP_DigestFinal_ex(ctx.get(), digest.data(), &size) == 1 && size == digest.size(),
        "EVP_DigestFinal_ex");
    return digest;
}

bool openssl_ed25519_verify(std::span<const std::uint8_t, 32> public_key,
                            std::span<const std::uint8_t> message,
                            std::span<const std::uint8_t, 64> signature) {
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(),
                                    public_key.size()),
        EVP_PKEY_free};
    // A key that OpenSSL won't load counts as a failed verification, while a context that can't be
    // set up throws.
    if (!key) return false;
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(),
                                                                      EVP_MD_CTX_free};
    openssl_require(
        ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1,
        "OpenSSL EVP_DigestVerifyInit");
    // Only 1 means a valid signature; zero and negative results both become false.
    return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(),
                            message.size()) == 1;
}

std::array<std::uint8_t, 32> ed25519_public_key(const std::array<std::uint8_t, 32>& seed) {
    const auto key = private_key(seed);
    std::array<std::uint8_t, 32> pk{};
    // Goes in as the buffer's capacity and comes back as the number of bytes written.
    std::size_t size = pk.size();
    openssl_require(
        EVP_PKEY_get_raw_public_key(key.get(), pk.data(), &size) == 1 && size == pk.size(),
        "EVP_PKEY_get_raw_public_key");
    return pk;
}

std::array<std::uint8_t, 64> ed25519_sign(const std::array<std::uint8_t, 32>& seed,
                                          std::span<const std::uint8_t> message) {
    const auto key = private_key(seed);
    MdCtxPtr ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    openssl_require(ctx != nullptr, "EVP_MD_CTX_new");
    // No digest is named because Ed25519 does its own hashing. It also takes the message in a
    // single EVP_DigestSign call, with no update steps.
    openssl_require(EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1,
                    "EVP_DigestSignInit");
    std::array<std::uint8_t, 64> sig{};
    std::size_t size = sig.size();
    openssl_require(
        EVP_DigestSign(ctx.get(), sig.data(), &size, message.data(), message.size()) == 1 &&
            size == sig.size(),
        "EVP_DigestSign");
    return sig;
}

}  // namespace quillgate::test
