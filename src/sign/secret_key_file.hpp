// The secret key file: a text of two lines, an untrusted comment and the strict Base64 of 177
// bytes, version 1:
//
//   offset size
//        0    4  magic "QGSK"
//        4    1  format version: 1
//        5    2  signature algorithm: "Ed" (Ed25519)
//        7    1  KDF: 0 none (unencrypted), 1 Argon2id v1.3
//        8    1  cipher: 0 none (unencrypted), 1 XChaCha20-Poly1305 (IETF)
//        9    4  KDF passes, little-endian (0 when unencrypted)
//       13    4  KDF memory in KiB, little-endian (0 when unencrypted)
//       17   16  KDF salt (zero when unencrypted)
//       33   24  cipher nonce (zero when unencrypted)
//       57   72  key id (8), Ed25519 seed (32), Ed25519 public key (32); encrypted with the
//                key that Argon2id derives from the passphrase, bytes 0 to 56 as associated data
//      129   16  Poly1305 tag (zero when unencrypted)
//      145   32  checksum: BLAKE2b-256 of the comment line (without its line end) followed by
//                bytes 0 to 144
//
// The checksum tells a damaged or truncated file (any byte, the comment's included) from a
// wrong passphrase, which only the tag can tell. It is not a secret and proves nothing about
// who wrote the file: the tag does that for an encrypted file, and nothing does for an
// unencrypted one. The public key stored beside the seed must be the seed's, checked after
// decryption.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quillgate::sign_detail {

inline constexpr std::string_view SECRET_KEY_MAGIC = "QGSK";
inline constexpr std::uint8_t SECRET_KEY_VERSION = 1;
inline constexpr std::uint8_t KDF_NONE = 0;
inline constexpr std::uint8_t KDF_ARGON2ID13 = 1;
inline constexpr std::uint8_t CIPHER_NONE = 0;
inline constexpr std::uint8_t CIPHER_XCHACHA20POLY1305 = 1;

inline constexpr std::size_t OFFSET_VERSION = 4;
inline constexpr std::size_t OFFSET_ALGORITHM = 5;
inline constexpr std::size_t OFFSET_KDF = 7;
inline constexpr std::size_t OFFSET_CIPHER = 8;
inline constexpr std::size_t OFFSET_PASSES = 9;
inline constexpr std::size_t OFFSET_MEMORY = 13;
inline constexpr std::size_t OFFSET_SALT = 17;
inline constexpr std::size_t OFFSET_NONCE = 33;
inline constexpr std::size_t OFFSET_SEALED = 57;   // = the associated data's length
inline constexpr std::size_t SEALED_LENGTH = 72;  // key id, seed, public key
inline constexpr std::size_t OFFSET_TAG = 129;
inline constexpr std::size_t OFFSET_CHECKSUM = 145;
inline constexpr std::size_t CHECKSUM_LENGTH = 32;
inline constexpr std::size_t SECRET_KEY_FILE_LENGTH = 177;

inline constexpr std::string_view UNENCRYPTED_MARK = "UNENCRYPTED ";

}  // namespace quillgate::sign_detail
