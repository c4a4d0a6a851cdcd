// The public API through <quillgate/quillgate.hpp> alone, and misuses of it that must not
// compile. tests/lib/check_compile_fails.cmake compiles this file against the public headers
// alone: once with no MISUSE_ macro, when it must compile cleanly (so every public type is
// reachable through the one header, and the sound uses below are what the API offers), and once
// per MISUSE_ macro, when it must fail with that misuse's diagnostic.
#include <quillgate/quillgate.hpp>
#if defined(MISUSE_IGNORED_C_STATUS)
#include <quillgate.h>
#endif

#include <array>
#include <cerrno>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace {

using quillgate::Blake2b;
using quillgate::Error;
using quillgate::ErrorKind;
using quillgate::KeyId;
using quillgate::KeySetError;
using quillgate::PublicKey;
using quillgate::Signature;
using quillgate::StreamVerifier;
using quillgate::TrustedKeySet;

// Every public type and call, each used once: a verifier made straight from temporaries (it
// keeps what it needs), a key set, an error from a kind known only at run time, a hasher.
[[maybe_unused]] std::expected<void, Error> sound(std::string_view key_text,
                                                  std::string_view signature_text,
                                                  ErrorKind runtime_kind) {
    if (errno != 0) return std::unexpected(Error::io(errno, "payload"));
    const Error from_runtime_kind(runtime_kind);
    if (from_runtime_kind.name().empty() || from_runtime_kind.os_error() != 0 ||
        !from_runtime_kind.path().empty() || from_runtime_kind.message().empty()) {
        return std::unexpected(Error::with_message(ErrorKind::MalformedField, "unexpected"));
    }
    const auto signature = Signature::decode(signature_text);
    if (!signature) return std::unexpected(signature.error());
    std::expected<StreamVerifier, Error> verifier =
        PublicKey::decode(key_text)->verify_stream(*signature);
    if (!verifier) return std::unexpected(verifier.error());
    verifier->update(std::array<std::uint8_t, 1>{0});

    const std::array<std::string_view, 1> key_texts{key_text};
    const std::expected<TrustedKeySet, KeySetError> keys = TrustedKeySet::decode(key_texts);
    if (!keys) return std::unexpected(keys.error().error());
    const KeyId& key_id = signature->key_id();
    if (keys->find(key_id) == nullptr || keys->keys().empty()) {
        const KeySetError refused(Error(runtime_kind), std::nullopt);
        return std::unexpected(refused.index() ? refused.error()
                                               : Error(ErrorKind::UnexpectedKeyId));
    }

    Blake2b hasher(quillgate::BLAKE2B_OUTBYTES);
    hasher.update(std::span<const std::uint8_t>());
    std::array<std::uint8_t, quillgate::BLAKE2B_OUTBYTES> digest{};
    hasher.finalize(digest);
    const auto verified = verifier->finalize();
    if (!verified) return std::unexpected(verified.error());
    return {};
}

#if defined(MISUSE_IMPLICIT_KIND)
// A kind does not silently become an Error.
[[maybe_unused]] const Error misuse = ErrorKind::InvalidSignature;
#elif defined(MISUSE_UNCHECKED_SIGNATURE_CHECK)
// The two Ed25519 checks without the key id and mode checks are not part of the API.
[[maybe_unused]] bool misuse(const PublicKey& key, const Signature& signature) {
    const std::array<std::uint8_t, 64> digest{};
    return key.verify_ed25519(digest, signature).has_value();
}
#elif defined(MISUSE_IGNORED_VERDICT)
// A verdict that is dropped on the floor draws a warning, an error here.
[[maybe_unused]] void misuse(StreamVerifier& verifier) { verifier.finalize(); }
#elif defined(MISUSE_IGNORED_C_STATUS)
// The C interface's statuses cannot be dropped silently either.
[[maybe_unused]] void misuse(quillgate_stream_verifier* verifier) {
    quillgate_stream_verifier_update(verifier, nullptr, 0);
}
#elif defined(MISUSE_BLAKE2B_TEST_SEAM)
// The tests' access to a hasher's internals is not installed.
[[maybe_unused]] quillgate::Blake2bTestAccess* misuse = nullptr;
#elif defined(MISUSE_TOOL_RENDERING)
// The tool's quoting of texts is not installed.
[[maybe_unused]] const std::string misuse = quillgate::debug_quoted("text");
#elif defined(MISUSE_TOOL_IO_ERROR)
// The tool's I/O error type, its kinds and its errno table are not installed.
[[maybe_unused]] const auto misuse = quillgate::tool::IoError::from_os(2);
#elif defined(MISUSE_BLAKE2B_CHOICE_SEAM)
// The seam that pins the BLAKE2b compression for tests and benchmarks is not installed.
[[maybe_unused]] void misuse() { quillgate::blake2b::unsettle(); }
#endif

}  // namespace
