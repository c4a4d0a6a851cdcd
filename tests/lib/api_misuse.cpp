// Misuses of the public API that must not compile. tests/lib/check_compile_fails.cmake compiles
// this file against the public headers alone: once with no MISUSE_ macro, when it must compile
// cleanly (so the sound uses below are what the API offers), and once per MISUSE_ macro, when
// it must fail with that misuse's diagnostic.
#include <quillgate/quillgate.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace {

using quillgate::Error;
using quillgate::ErrorKind;
using quillgate::IoError;
using quillgate::IoErrorKind;
using quillgate::PublicKey;
using quillgate::Signature;

// The sound forms: a kind without data from a constant, an I/O error with its source, and a
// verifier made straight from temporaries (it keeps what it needs).
[[maybe_unused]] std::expected<void, Error> sound(std::string_view key_text,
                                                  std::string_view signature_text, int code) {
    if (code != 0) return std::unexpected(Error::io(IoError::from_os(code)));
    const std::string message = "built at run time";
    const Error owned = Error::io(IoError::with_message(IoErrorKind::Other, message));
    if (owned.source()->message().empty()) return std::unexpected(Error(ErrorKind::InvalidEncoding));
    const auto signature = Signature::decode(signature_text);
    if (!signature) return std::unexpected(signature.error());
    auto verifier = PublicKey::decode(key_text)->verify_stream(*signature);
    if (!verifier) return std::unexpected(verifier.error());
    verifier->update(std::array<std::uint8_t, 1>{0});
    return verifier->finalize();
}

#if defined(MISUSE_IO_ERROR_WITHOUT_SOURCE)
// ErrorKind::IoError carries the I/O error that caused it: only Error::io makes one.
[[maybe_unused]] const Error misuse(ErrorKind::IoError);
#elif defined(MISUSE_IMPLICIT_KIND)
// A kind does not silently become an Error.
[[maybe_unused]] const Error misuse = ErrorKind::InvalidSignature;
#elif defined(MISUSE_KIND_NOT_CONSTANT)
// A kind that is only known at run time could be IoError.
[[maybe_unused]] Error misuse(ErrorKind kind) { return Error(kind); }
#elif defined(MISUSE_MESSAGE_OF_TEMPORARY)
// The view would point into an error destroyed at the end of the statement.
[[maybe_unused]] const std::string_view misuse =
    IoError::with_message(IoErrorKind::Other, "gone").message();
#elif defined(MISUSE_UNCHECKED_SIGNATURE_CHECK)
// The two Ed25519 checks without the key id and mode checks are not part of the API.
[[maybe_unused]] bool misuse(const PublicKey& key, const Signature& signature) {
    const std::array<std::uint8_t, 64> digest{};
    return key.verify_ed25519(digest, signature).has_value();
}
#elif defined(MISUSE_BLAKE2B_TEST_SEAM)
// The tests' access to a hasher's internals is not installed.
[[maybe_unused]] quillgate::Blake2bTestAccess* misuse = nullptr;
#elif defined(MISUSE_TOOL_RENDERING)
// The tool's quoting of texts is not installed.
[[maybe_unused]] const std::string misuse = quillgate::debug_quoted("text");
#endif

}  // namespace
