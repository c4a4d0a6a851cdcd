#include "quillgate/trusted_key_set.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quillgate/signature.hpp"
#include "support/signer.hpp"

namespace quillgate {
namespace {

using test::SignedFixture;
using test::SignOptions;

const std::vector<std::uint8_t> kPayload{'u', 'p', 'd', 'a', 't', 'e'};

// A signer whose seed and key id are both derived from `n`, so that the keys differ in both.
SignOptions signer(std::uint8_t n) {
    SignOptions o;
    o.seed.fill(n);
    o.key_id.fill(n);
    return o;
}

SignedFixture sign(const SignOptions& o, std::span<const std::uint8_t> payload = kPayload) {
    return test::sign_payload(payload, o);
}

std::string key_text(std::uint8_t n) { return sign(signer(n)).key_text; }

TrustedKeySet decode_set(const std::vector<std::string>& texts) {
    const std::vector<std::string_view> views(texts.begin(), texts.end());
    auto set = TrustedKeySet::decode(views);
    EXPECT_TRUE(set.has_value()) << set.error().message();
    return std::move(*set);
}

// Decodes the signature, starts the verification with the set or the single key and feeds it
// the payload.
template <typename Trusted>
std::expected<void, Error> verify(const Trusted& trusted, const std::string& signature_text,
                                  std::span<const std::uint8_t> payload = kPayload) {
    const auto signature = Signature::decode(signature_text);
    if (!signature) return std::unexpected(signature.error());
    auto verifier = trusted.verify_stream(*signature);
    if (!verifier) return std::unexpected(verifier.error());
    verifier->update(payload);
    const auto verified = verifier->finalize();
    if (!verified) return std::unexpected(verified.error());
    return {};
}

TEST(TrustedKeySet, EachKeyOfTheSetVerifiesItsOwnSignatures) {
    const TrustedKeySet set = decode_set({key_text(1), key_text(2), key_text(3)});
    ASSERT_EQ(set.keys().size(), 3u);
    for (const std::uint8_t n : {std::uint8_t{1}, std::uint8_t{2}, std::uint8_t{3}}) {
        const SignedFixture f = sign(signer(n));
        EXPECT_TRUE(verify(set, f.signature_text).has_value()) << int{n};
        const PublicKey* chosen = set.find(Signature::decode(f.signature_text)->key_id());
        ASSERT_NE(chosen, nullptr);
        EXPECT_EQ(chosen->key(), f.public_key);
    }
}

TEST(TrustedKeySet, UnexpectedKeyIdOnlyWhenNoKeyHasTheId) {
    const TrustedKeySet set = decode_set({key_text(1), key_text(2)});
    // Another key entirely; and a legacy signature of it, whose key id is still checked first.
    // The message names the signature's key id and the set's.
    const Error other = verify(set, sign(signer(3)).signature_text).error();
    EXPECT_EQ(other.kind(), ErrorKind::UnexpectedKeyId);
    EXPECT_EQ(other.message(),
              "The signature was created with a different key than the one provided: expected one "
              "of the 2 trusted key ids 0101010101010101, 0202020202020202, found "
              "0303030303030303");
    SignOptions other_legacy = signer(3);
    other_legacy.legacy = true;
    EXPECT_EQ(verify(set, sign(other_legacy).signature_text).error().kind(),
              ErrorKind::UnexpectedKeyId);
    // A trusted key id on a signature by another key: the set picks that key, and does not try
    // the others.
    SignOptions impostor = signer(3);
    impostor.key_id.fill(2);
    EXPECT_EQ(verify(set, sign(impostor).signature_text).error(),
              Error(ErrorKind::InvalidSignature));
    // The empty set trusts nothing.
    const TrustedKeySet empty = decode_set({});
    EXPECT_EQ(verify(empty, sign(signer(1)).signature_text).error().kind(),
              ErrorKind::UnexpectedKeyId);
}

TEST(TrustedKeySet, RefusesTheFirstBadTextWithItsIndex) {
    SignOptions same_id_other_key = signer(4);
    same_id_other_key.key_id.fill(1);
    std::string unsupported = key_text(5);
    unsupported.replace(unsupported.find("\nRW") + 1, 2, "RX");  // "Ex" instead of "Ed"
    const struct {
        const char* what;
        std::vector<std::string> texts;
        ErrorKind kind;
        std::size_t index;
    } cases[] = {
        {"the same text twice",
         {key_text(1), key_text(2), key_text(1)},
         ErrorKind::DuplicateKeyId,
         2},
        {"another key with a used id",
         {key_text(1), sign(same_id_other_key).key_text},
         ErrorKind::DuplicateKeyId,
         1},
        {"a malformed text",
         {key_text(1), "one line only\n", key_text(1)},
         ErrorKind::InvalidEncoding,
         1},
        {"an unknown algorithm", {unsupported}, ErrorKind::UnsupportedAlgorithm, 0},
        {"a duplicate before a malformed text",
         {key_text(1), key_text(1), ""},
         ErrorKind::DuplicateKeyId,
         1},
        {"the earliest repeat in input order, not in key id order",
         {key_text(5), key_text(9), key_text(1), key_text(9), key_text(5)},
         ErrorKind::DuplicateKeyId,
         3},
        {"a malformed text before a duplicate",
         {key_text(1), key_text(2), "", key_text(1)},
         ErrorKind::InvalidEncoding,
         2},
    };
    for (const auto& c : cases) {
        const std::vector<std::string_view> views(c.texts.begin(), c.texts.end());
        const auto set = TrustedKeySet::decode(views);
        ASSERT_FALSE(set.has_value()) << c.what;
        EXPECT_EQ(set.error(), KeySetError(Error(c.kind), c.index)) << c.what;
    }
    EXPECT_EQ(KeySetError(Error(ErrorKind::DuplicateKeyId), 2).message(),
              "key text 2: Two trusted keys have the same key id");
    EXPECT_EQ(KeySetError(Error(ErrorKind::OutOfMemory), std::nullopt).message(), "Out of memory");
}

// A key text with the given key id; the key bytes are never used as a point here.
std::string key_text_with_id(const KeyId& id) {
    std::vector<std::uint8_t> line{'E', 'D'};
    line.insert(line.end(), id.begin(), id.end());
    line.resize(42, 0x42);
    return "untrusted comment\n" + test::base64_encode(line) + "\n";
}

// Many keys with random ids: keys() keeps the input order, find gives each key by its id and
// nothing for an id not in the set, and a repeated id anywhere is refused at its own index.
TEST(TrustedKeySet, ManyKeysKeepTheirOrderAndAreFoundByTheirIds) {
    std::mt19937_64 rng(20261216);
    const auto random_id = [&rng] {
        KeyId id;
        std::uint64_t bits = rng();
        for (auto& b : id) {
            b = static_cast<std::uint8_t>(bits);
            bits >>= 8;
        }
        return id;
    };
    std::vector<KeyId> ids(3000);
    for (KeyId& id : ids) id = random_id();
    std::vector<std::string> texts;
    for (const KeyId& id : ids) texts.push_back(key_text_with_id(id));

    const TrustedKeySet set = decode_set(texts);
    ASSERT_EQ(set.keys().size(), ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        ASSERT_EQ(set.keys()[i].key_id(), ids[i]) << i;
        EXPECT_EQ(set.find(ids[i]), &set.keys()[i]) << i;
    }
    for (int i = 0; i < 100; ++i) EXPECT_EQ(set.find(random_id()), nullptr);

    // A copy of the text at `earlier` inserted at `at`: the later of the two is refused.
    for (const auto& [earlier, at] :
         {std::pair<std::size_t, std::size_t>{0, 2999}, {1500, 1501}, {2998, 7}}) {
        std::vector<std::string_view> views(texts.begin(), texts.end());
        views.insert(views.begin() + static_cast<std::ptrdiff_t>(at), texts[earlier]);
        const auto refused = TrustedKeySet::decode(views);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error(),
                  KeySetError(Error(ErrorKind::DuplicateKeyId), std::max(earlier + 1, at)))
            << earlier << ' ' << at;
    }
}

// A set of one key gives, for every signature, exactly the single key's result.
TEST(TrustedKeySet, SetOfOneIsTheSingleKey) {
    const SignedFixture f = sign(signer(1));
    const PublicKey key = *PublicKey::decode(f.key_text);
    const TrustedKeySet set = decode_set({f.key_text});

    SignOptions legacy = signer(1);
    legacy.legacy = true;
    SignOptions other = signer(2);
    SignOptions other_legacy = signer(2);
    other_legacy.legacy = true;
    SignOptions impostor = signer(2);
    impostor.key_id.fill(1);
    std::string changed_comment = f.signature_text;
    changed_comment[changed_comment.find("timestamp")] = 'T';
    const std::vector<std::uint8_t> changed_payload{'U', 'p', 'd', 'a', 't', 'e'};

    const struct {
        const char* what;
        std::string signature_text;
        std::vector<std::uint8_t> payload;
    } cases[] = {
        {"signed by the key", f.signature_text, kPayload},
        {"changed payload", f.signature_text, changed_payload},
        {"changed trusted comment", changed_comment, kPayload},
        {"legacy", sign(legacy).signature_text, kPayload},
        {"other key", sign(other).signature_text, kPayload},
        {"other key, legacy", sign(other_legacy).signature_text, kPayload},
        {"other key with this key id", sign(impostor).signature_text, kPayload},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(verify(set, c.signature_text, c.payload),
                  verify(key, c.signature_text, c.payload))
            << c.what;
    }
}

}  // namespace
}  // namespace quillgate
