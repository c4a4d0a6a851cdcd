/*
 * Creates Ed25519 secret keys, writes them as two-line texts and reads them back, either sealed
 * under a passphrase or in the clear. Writing goes through encode_file, which lays out the
 * fixed-size record, seals or copies the key material and adds the checksum last. Reading goes
 * through parse, which makes the checks that need no passphrase; decode then opens the sealed part
 * and rebuilds the key from its seed with key_from_seed. Scratch values that hold secrets live in
 * libsodium's guarded memory, and sodium_ready is called before that memory is first requested.
 */
#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "base64/base64.hpp"
#include "lib/container_text.hpp"
#include "lib/utf8.hpp"
#include "sign/secret_key_file.hpp"
#include "sign/secret_key_state.hpp"

namespace quillgate {

namespace sign_detail {

// sodium_init returns 0 on the first call, 1 when the library is already initialised and -1 on
// failure, so calling this again at each entry point is harmless.
bool sodium_ready() noexcept { return sodium_init() >= 0; }

void wipe(std::string& text) noexcept {
    text.resize(text.capacity());  // within the capacity: no allocation, nothing moved
    // A plain memset could be dropped by the optimiser, since the string is cleared right after;
    // sodium_memzero is not.
    sodium_memzero(text.data(), text.size());
    text.clear();
}

// The pointer must come from sodium_malloc, as new_state's does; sodium_free accepts no other
// kind.
void SecretKeyStateDeleter::operator()(SecretKeyState* state) const noexcept { sodium_free(state); }

namespace {

using State = std::unique_ptr<SecretKeyState, SecretKeyStateDeleter>;

// A value of type T in libsodium's guarded allocation, wiped and freed on destruction. For
// the scratch that holds secrets: derived keys, plaintexts, unencrypted files.
template <typename T>
class Guarded {
public:
    // No constructor of T runs and the memory is not zeroed, so T has to be a plain byte array
    // that is filled before it is read. A failed allocation leaves null: test the object before
    // dereferencing it.
    Guarded() noexcept : value_(static_cast<T*>(sodium_malloc(sizeof(T)))) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;
    ~Guarded() { sodium_free(value_); }
    explicit operator bool() const noexcept { return value_ != nullptr; }
    T& operator*() const noexcept { return *value_; }
    T* operator->() const noexcept { return value_; }
    T* release() noexcept { return std::exchange(value_, nullptr); }

private:
    T* value_;
};

using FileBytes = std::array<std::uint8_t, SECRET_KEY_FILE_LENGTH>;
using Plaintext = std::array<std::uint8_t, SEALED_LENGTH>;
using CipherKey = std::array<std::uint8_t, crypto_aead_xchacha20poly1305_ietf_KEYBYTES>;

// These tie the file offsets to libsodium's sizes, since the calls below take bare pointers and
// would run over the next field if the two disagreed. The gaps are 33 - 17 = 16 for the salt, 57 -
// 33 = 24 for the nonce and 145 - 129 = 16 for the tag.
static_assert(crypto_pwhash_SALTBYTES == OFFSET_NONCE - OFFSET_SALT);
static_assert(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES == OFFSET_SEALED - OFFSET_NONCE);
static_assert(crypto_aead_xchacha20poly1305_ietf_ABYTES == OFFSET_CHECKSUM - OFFSET_TAG);
static_assert(OFFSET_SEALED + SEALED_LENGTH == OFFSET_TAG);
static_assert(OFFSET_CHECKSUM + CHECKSUM_LENGTH == SECRET_KEY_FILE_LENGTH);
static_assert(crypto_sign_SECRETKEYBYTES == 64 && crypto_sign_PUBLICKEYBYTES == 32 &&
              crypto_sign_SEEDBYTES == 32 && crypto_sign_BYTES == 64);

std::unexpected<SignError> failure(SignErrorKind kind) noexcept {
    return std::unexpected(SignError(kind));
}

// Lowest byte first, whatever the machine's byte order: 262144 (0x00040000) is stored as 00 00 04
// 00, and load_u32 builds it back from the last byte down.
void store_u32(std::uint8_t* out, std::uint32_t v) noexcept {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t load_u32(const std::uint8_t* in) noexcept {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | in[i];
    return v;
}

// A comment goes on one line of a text: no line feed, no carriage return at its end (the line
// rule would drop it, changing the signed text), and UTF-8 as the texts are.
bool comment_fits_a_line(std::string_view comment) noexcept {
    return comment.find('\n') == std::string_view::npos && !comment.ends_with('\r') &&
           utf8::is_utf8(comment);
}

// Hashes the comment line without its line feed, then bytes 0 to 144 of the file. The checksum
// field itself is left out, so `out` may point into `file`, as it does in encode_file. Both sides
// must pass the whole line, "untrusted comment: " included.
void checksum(std::string_view comment_line, const FileBytes& file,
              std::span<std::uint8_t, CHECKSUM_LENGTH> out) noexcept {
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, CHECKSUM_LENGTH);
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(comment_line.data()),
                              comment_line.size());
    crypto_generichash_update(&state, file.data(), OFFSET_CHECKSUM);
    crypto_generichash_final(&state, out.data(), out.size());
}

std::expected<void, SignError> derive_key(std::string_view passphrase, const std::uint8_t* salt,
                                          KdfCost cost, CipherKey& key) noexcept {
    // Widened to 64 bits before multiplying: 4194304 KiB times 1024 is 2^32, which would wrap to 0
    // in 32 bits.
    const std::uint64_t memory = std::uint64_t{cost.memory_kib} * 1024U;
    if (memory > std::numeric_limits<std::size_t>::max())
        return failure(SignErrorKind::OutOfMemory);
    // Argon2id fails only when it cannot have its memory (the costs are checked beforehand).
    if (crypto_pwhash(key.data(), key.size(), passphrase.data(), passphrase.size(), salt,
                      cost.passes, static_cast<std::size_t>(memory),
                      crypto_pwhash_ALG_ARGON2ID13) != 0) {
        return failure(SignErrorKind::OutOfMemory);
    }
    return {};
}

State new_state() noexcept {
    return State(static_cast<SecretKeyState*>(sodium_malloc(sizeof(SecretKeyState))));
}

// A null passphrase pointer asks for an unencrypted file, in which case the cost is not used. An
// empty passphrase behind a valid pointer still encrypts.
std::expected<SecretText, SignError> encode_file(const SecretKeyState& key,
                                                 const std::string_view* passphrase,
                                                 std::string_view comment, KdfCost cost) noexcept {
    if (!sodium_ready()) return failure(SignErrorKind::LibraryUnavailable);
    if (!comment_fits_a_line(comment)) return failure(SignErrorKind::InvalidComment);
    Guarded<FileBytes> file;
    Guarded<Plaintext> plain;
    if (!file || !plain) return failure(SignErrorKind::OutOfMemory);
    FileBytes& bytes = *file;
    // Guarded memory does not start zeroed, and parse refuses an unencrypted file whose KDF, salt,
    // nonce or tag fields are not zero. This also sets the KDF and cipher bytes to their "none"
    // values.
    bytes.fill(0);
    std::memcpy(bytes.data(), SECRET_KEY_MAGIC.data(), SECRET_KEY_MAGIC.size());
    bytes[OFFSET_VERSION] = SECRET_KEY_VERSION;
    std::ranges::copy(ALGORITHM_LEGACY, bytes.begin() + OFFSET_ALGORITHM);  // "Ed": Ed25519
    std::ranges::copy(key.key_id, plain->begin());
    // The first 32 bytes of libsodium's 64-byte secret key are the seed. The rest is the public
    // key, which is stored from its own field.
    std::copy_n(key.secret_key.begin(), 32, plain->begin() + 8);  // the seed
    std::ranges::copy(key.public_key, plain->begin() + 40);

    if (passphrase == nullptr) {
        std::ranges::copy(*plain, bytes.begin() + OFFSET_SEALED);
    } else {
        bytes[OFFSET_KDF] = KDF_ARGON2ID13;
        bytes[OFFSET_CIPHER] = CIPHER_XCHACHA20POLY1305;
        store_u32(&bytes[OFFSET_PASSES], cost.passes);
        store_u32(&bytes[OFFSET_MEMORY], cost.memory_kib);
        // Salt and nonce are drawn afresh for each encoding, so the same key and passphrase give a
        // different file every time and no key and nonce pair is reused.
        randombytes_buf(&bytes[OFFSET_SALT], OFFSET_NONCE - OFFSET_SALT);
        randombytes_buf(&bytes[OFFSET_NONCE], OFFSET_SEALED - OFFSET_NONCE);
        Guarded<CipherKey> cipher_key;
        if (!cipher_key) return failure(SignErrorKind::OutOfMemory);
        if (auto derived = derive_key(*passphrase, &bytes[OFFSET_SALT], cost, *cipher_key);
            !derived) {
            return std::unexpected(derived.error());
        }
        // Bytes 0 to 56 are the associated data, so the magic, version, costs, salt and nonce must
        // all be in place by now. Changing any of them later makes the tag fail to verify.
        crypto_aead_xchacha20poly1305_ietf_encrypt_detached(
            &bytes[OFFSET_SEALED], &bytes[OFFSET_TAG], nullptr, plain->data(), plain->size(),
            bytes.data(), OFFSET_SEALED, nullptr, &bytes[OFFSET_NONCE], cipher_key->data());
    }

    // The fixed part is 19 characters, plus 12 for the mark when unencrypted: a comment of 6
    // characters then gives a line of 31 + 6 = 37.
    const std::size_t prefix_length = std::string_view("untrusted comment: ").size() +
                                      (passphrase == nullptr ? UNENCRYPTED_MARK.size() : 0);
    const std::size_t line_length = prefix_length + comment.size();
    // The function is noexcept, so a bad_alloc that left it would end the program.
    try {
        std::string text;
        // One allocation of the final size, so that no reallocation leaves a copy of the
        // (for an unencrypted file, secret) bytes behind.
        text.reserve(line_length + 1 + base64::encoded_length(bytes.size()) + 1);
        text.append("untrusted comment: ");
        if (passphrase == nullptr) text.append(UNENCRYPTED_MARK);
        text.append(comment);
        // Has to run after the tag is written and before the line feed is appended: it covers the
        // former, and parse hashes the line without the latter.
        checksum(text, bytes, std::span(bytes).subspan<OFFSET_CHECKSUM, CHECKSUM_LENGTH>());
        text.push_back('\n');
        base64::encode_append(bytes, text);
        text.push_back('\n');
        return SecretKeyInternals::make_text(std::move(text));
    } catch (const std::bad_alloc&) {
        return failure(SignErrorKind::OutOfMemory);
    }
}

// The checks of a secret key file that need no passphrase, in order: two lines, a Base64 line
// of the right length, the checksum (InvalidEncoding); then the magic (InvalidEncoding), the
// version, the algorithm, the KDF and cipher and their costs (UnsupportedAlgorithm). The
// decoded bytes go to `bytes`, guarded, as an unencrypted file's are secret.
std::expected<void, SignError> parse(std::string_view text, FileBytes& bytes) noexcept {
    LineReader lines(text);
    const auto comment_line = lines.next_line();
    const auto base64_line = lines.next_line();
    if (!comment_line || !base64_line) return failure(SignErrorKind::InvalidEncoding);
    const auto written = base64::Base64Impl::decode(bytes, *base64_line);
    // A shorter line can decode without error, so the count is compared too; otherwise the end of
    // `bytes` would be read without having been written.
    if (!written || *written != bytes.size()) return failure(SignErrorKind::InvalidEncoding);
    std::array<std::uint8_t, CHECKSUM_LENGTH> expected_checksum;
    checksum(*comment_line, bytes, expected_checksum);
    if (!std::ranges::equal(expected_checksum, std::span(bytes).subspan(OFFSET_CHECKSUM))) {
        return failure(SignErrorKind::InvalidEncoding);
    }
    if (!std::ranges::equal(SECRET_KEY_MAGIC, std::span(bytes).first(4))) {
        return failure(SignErrorKind::InvalidEncoding);
    }
    // KDF and cipher are accepted only as a matching pair. Callers can therefore test the KDF byte
    // alone to tell the two kinds of file apart.
    const bool encrypted =
        bytes[OFFSET_KDF] == KDF_ARGON2ID13 && bytes[OFFSET_CIPHER] == CIPHER_XCHACHA20POLY1305;
    const bool unencrypted = bytes[OFFSET_KDF] == KDF_NONE && bytes[OFFSET_CIPHER] == CIPHER_NONE;
    if (bytes[OFFSET_VERSION] != SECRET_KEY_VERSION ||
        !std::ranges::equal(ALGORITHM_LEGACY, std::span(bytes).subspan(OFFSET_ALGORITHM, 2)) ||
        !(encrypted || unencrypted)) {
        return failure(SignErrorKind::UnsupportedAlgorithm);
    }
    if (encrypted) {
        // Read from the file and bounded before derive_key uses them, which is what lets
        // derive_key report any failure as OutOfMemory. The limits are inclusive: 16 passes is
        // accepted, 17 is not.
        const KdfCost cost{load_u32(&bytes[OFFSET_PASSES]), load_u32(&bytes[OFFSET_MEMORY])};
        if (cost.passes < crypto_pwhash_argon2id_OPSLIMIT_MIN ||
            cost.passes > MAX_KDF_COST.passes ||
            cost.memory_kib < crypto_pwhash_argon2id_MEMLIMIT_MIN / 1024 ||
            cost.memory_kib > MAX_KDF_COST.memory_kib) {
            return failure(SignErrorKind::UnsupportedAlgorithm);
        }
    } else {
        // An unencrypted file has nothing in the fields of encryption.
        const auto unused = [&](std::size_t from, std::size_t to) {
            return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                               bytes.begin() + static_cast<std::ptrdiff_t>(to),
                               [](std::uint8_t b) { return b == 0; });
        };
        // Covers bytes 9 to 56 and 129 to 144. The sealed field between them is skipped, because
        // it holds the key material in the clear.
        if (!unused(OFFSET_PASSES, OFFSET_SEALED) || !unused(OFFSET_TAG, OFFSET_CHECKSUM)) {
            return failure(SignErrorKind::InvalidEncoding);
        }
    }
    return {};
}

}  // namespace

// Every key made in this file comes through here. The public key is computed from the seed, never
// taken from the caller, so the two halves of the state always agree.
std::expected<SecretKey, SignError> key_from_seed(
    std::span<const std::uint8_t, 32> seed, std::span<const std::uint8_t, 8> key_id) noexcept {
    if (!sodium_ready()) return failure(SignErrorKind::LibraryUnavailable);
    State state = new_state();
    if (!state) return failure(SignErrorKind::OutOfMemory);
    std::ranges::copy(key_id, state->key_id.begin());
    crypto_sign_seed_keypair(state->public_key.data(), state->secret_key.data(), seed.data());
    return SecretKeyInternals::make_key(std::move(state));
}

// The cost is not checked here. Keep it within the range that parse accepts, or decode will refuse
// the resulting text.
std::expected<SecretText, SignError> encode_with_cost(const SecretKey& key,
                                                      std::string_view passphrase,
                                                      std::string_view comment,
                                                      KdfCost cost) noexcept {
    return encode_file(SecretKeyInternals::state(key), &passphrase, comment, cost);
}

}  // namespace sign_detail

using sign_detail::SecretKeyInternals;

// Moving a short string copies its characters and may leave them in the source's inline buffer, so
// the source is wiped as well.
SecretText::SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) {
    sign_detail::wipe(other.text_);
}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
    if (this != &other) {
        // The old text is wiped before the assignment, which may free or overwrite its buffer. The
        // self-assignment test above keeps this from destroying the only copy.
        sign_detail::wipe(text_);
        text_ = std::move(other.text_);
        sign_detail::wipe(other.text_);
    }
    return *this;
}

SecretText::~SecretText() { sign_detail::wipe(text_); }

// The key id is random and independent of the key, so it needs no guarded memory. key_from_seed
// copies what it needs, and the seed is wiped on return.
std::expected<SecretKey, SignError> SecretKey::generate() noexcept {
    if (!sign_detail::sodium_ready())
        return sign_detail::failure(SignErrorKind::LibraryUnavailable);
    sign_detail::Guarded<std::array<std::uint8_t, 32>> seed;
    std::array<std::uint8_t, 8> key_id;
    if (!seed) return sign_detail::failure(SignErrorKind::OutOfMemory);
    randombytes_buf(seed->data(), seed->size());
    randombytes_buf(key_id.data(), key_id.size());
    return sign_detail::key_from_seed(*seed, key_id);
}

// Runs the full parse, so a damaged file or one with an unsupported cost gives an error here,
// before a caller has to ask for a passphrase.
std::expected<bool, SignError> SecretKey::is_encrypted(std::string_view text) noexcept {
    if (!sign_detail::sodium_ready())
        return sign_detail::failure(SignErrorKind::LibraryUnavailable);
    sign_detail::Guarded<sign_detail::FileBytes> bytes;
    if (!bytes) return sign_detail::failure(SignErrorKind::OutOfMemory);
    if (auto parsed = sign_detail::parse(text, *bytes); !parsed)
        return std::unexpected(parsed.error());
    return (*bytes)[sign_detail::OFFSET_KDF] != sign_detail::KDF_NONE;
}

// The passphrase is ignored when the file is unencrypted.
std::expected<SecretKey, SignError> SecretKey::decode(std::string_view text,
                                                      std::string_view passphrase) noexcept {
    using namespace sign_detail;
    if (!sodium_ready()) return failure(SignErrorKind::LibraryUnavailable);
    Guarded<FileBytes> file;
    Guarded<Plaintext> plain;
    if (!file || !plain) return failure(SignErrorKind::OutOfMemory);
    FileBytes& bytes = *file;
    if (auto parsed = parse(text, bytes); !parsed) return std::unexpected(parsed.error());

    if (bytes[OFFSET_KDF] == KDF_NONE) {
        std::copy_n(bytes.begin() + OFFSET_SEALED, SEALED_LENGTH, plain->begin());
    } else {
        Guarded<CipherKey> cipher_key;
        if (!cipher_key) return failure(SignErrorKind::OutOfMemory);
        const KdfCost cost{load_u32(&bytes[OFFSET_PASSES]), load_u32(&bytes[OFFSET_MEMORY])};
        if (auto derived = derive_key(passphrase, &bytes[OFFSET_SALT], cost, *cipher_key);
            !derived) {
            return std::unexpected(derived.error());
        }
        // The checksum held, so the file is as it was written: a tag that does not verify means
        // another passphrase.
        if (crypto_aead_xchacha20poly1305_ietf_decrypt_detached(
                plain->data(), nullptr, &bytes[OFFSET_SEALED], SEALED_LENGTH, &bytes[OFFSET_TAG],
                bytes.data(), OFFSET_SEALED, &bytes[OFFSET_NONCE], cipher_key->data()) != 0) {
            return failure(SignErrorKind::WrongPassphrase);
        }
    }

    // The plaintext is laid out as key id (0 to 7), seed (8 to 39) and public key (40 to 71), in
    // the order encode_file writes it.
    auto key = sign_detail::key_from_seed(std::span(*plain).subspan<8, 32>(),
                                          std::span(*plain).first<8>());
    if (!key) return key;
    // The stored public key must be the seed's: a file put together from two keys, or written by
    // a faulty encoder, is refused here rather than make signatures that never verify.
    if (!std::ranges::equal(key->public_key(), std::span(*plain).subspan<40, 32>())) {
        return failure(SignErrorKind::InvalidEncoding);
    }
    return key;
}

std::expected<SecretText, SignError> SecretKey::encode(std::string_view passphrase,
                                                       std::string_view comment) const noexcept {
    return sign_detail::encode_file(*state_, &passphrase, comment, sign_detail::DEFAULT_KDF_COST);
}

// The text holds the seed in the clear, and the mark in its comment line says so. The empty cost
// is never read.
std::expected<SecretText, SignError> SecretKey::encode_unencrypted(
    std::string_view comment) const noexcept {
    return sign_detail::encode_file(*state_, nullptr, comment, {});
}

std::expected<std::string, SignError> SecretKey::public_key_text(
    std::string_view comment) const noexcept {
    if (!sign_detail::comment_fits_a_line(comment))
        return sign_detail::failure(SignErrorKind::InvalidComment);
    // 2 bytes of algorithm, 8 of key id and 32 of public key make 42. Nothing here is secret, so
    // ordinary memory and a plain string will do.
    std::array<std::uint8_t, 42> line;
    std::ranges::copy(ALGORITHM_LEGACY, line.begin());
    std::ranges::copy(state_->key_id, line.begin() + 2);
    std::ranges::copy(state_->public_key, line.begin() + 10);
    try {
        std::string text = "untrusted comment: ";
        text.append(comment);
        text.push_back('\n');
        base64::encode_append(line, text);
        text.push_back('\n');
        return text;
    } catch (const std::bad_alloc&) {
        return sign_detail::failure(SignErrorKind::OutOfMemory);
    }
}

// The signer gets its own guarded copy of the state, so it does not depend on how long this key
// lives.
std::expected<Signer, SignError> SecretKey::sign_stream() const noexcept {
    sign_detail::State copy = sign_detail::new_state();
    if (!copy) return sign_detail::failure(SignErrorKind::OutOfMemory);
    *copy = *state_;
    return Signer(SecretKey(std::move(copy)));
}

// Both accessors return references into the guarded state, valid only as long as this key holds
// it.
const std::array<std::uint8_t, 8>& SecretKey::key_id() const noexcept { return state_->key_id; }
const std::array<std::uint8_t, 32>& SecretKey::public_key() const noexcept {
    return state_->public_key;
}

}  // namespace quillgate
