// TrustedKeySet::load_file and ::load_directory, and their C forms: the two key forms in one
// file, the order of a directory, and each refusal reported with the entry at fault.
#include "quillgate/trusted_key_set.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "quillgate.h"
#include "quillgate/signature.hpp"
#include "support/oracle.hpp"
#include "support/signer.hpp"

namespace quillgate {
namespace {

namespace fs = std::filesystem;

// Signs one small payload with keys made from a single number, writes those keys to files in a
// scratch directory or hands them over as text, and checks what TrustedKeySet makes of them. A set
// that loads is judged by verdict, which runs a fresh signature through it from decoding to
// finalize, so a key counts as loaded only when it verifies something. A load that is refused is
// judged by the error's kind, path, errno and message. The C functions get the same input, and
// their messages are compared with those of the C++ calls instead of being written out again.
const std::vector<std::uint8_t> PAYLOAD{'k', 'e', 'y', 's'};

// Seed and key id are both filled with n, so one number stands for one key throughout:
// plain_key(1) and encoded_key(1) are two forms of the same key, which the duplicate cases rely
// on, and different numbers give different key ids.
test::SignOptions signer(std::uint8_t n) {
    test::SignOptions o;
    o.seed.fill(n);
    o.key_id.fill(n);
    return o;
}

test::SignedFixture signed_by(std::uint8_t n) { return test::sign_payload(PAYLOAD, signer(n)); }

std::string plain_key(std::uint8_t n) { return signed_by(n).key_text; }
// The one-line form: the Base64 of the whole key text.
std::string encoded_key(std::uint8_t n) { return signed_by(n).encoded_key; }

// Verifies a signature by key n with the set: Ok, or the error's name.
std::string verdict(const TrustedKeySet& set, std::uint8_t n) {
    // The signature is dereferenced without a check, so n must give a text that decodes. A key id
    // the set does not hold may be refused by verify_stream already, which is why both that error
    // and the one from finalize are turned into a name.
    const auto signature = Signature::decode(signed_by(n).signature_text);
    auto verifier = set.verify_stream(*signature);
    if (!verifier) return std::string(verifier.error().name());
    verifier->update(PAYLOAD);
    const auto verified = verifier->finalize();
    return verified ? "Ok" : std::string(verified.error().name());
}

// Gives each test an empty directory of its own, so names such as "a.pub" can be reused from test
// to test and a directory load sees only what that test wrote.
class KeyFiles : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X in place and creates the directory, so it needs a writable
        // buffer; the fatal assertion keeps the test body from running without a directory.
        std::string pattern = (fs::temp_directory_path() / "quillgate-keys-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        // Owner rights are added back first, since a directory without them could not be emptied.
        // Both calls take an error_code, so cleaning up reports nothing and throws nothing.
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(dir_, ignored);
    }

    // Creates missing parent directories and replaces a file of the same name, which lets a loop
    // write "keys" again for each case. Binary mode keeps "\r" and "\n" as given, and the
    // temporary stream is closed at the end of its statement, so the content is written out before
    // the path is returned.
    std::string write(const std::string& name, const std::string& content) {
        const fs::path path = dir_ / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }

    // Set by SetUp and removed with all its content by TearDown; tests build their expected paths
    // from it.
    fs::path dir_;
};

TEST_F(KeyFiles, FileHoldsBothFormsBetweenBlankLines) {
    // Appended piece by piece: GCC 12 at -O3 warns (-Wrestrict) on inserting into the front of
    // a string, wrongly.
    const std::string third = plain_key(3);
    const auto first_line_end = third.find('\n');
    // The finished content is eight lines: 1 is empty, 2 and 3 are plain key 1, 4 is empty, 5
    // holds two spaces, 6 is key 2 in one line, and 7 and 8 are plain key 3.
    std::string content = "\n";
    content += plain_key(1);
    content += "\n  \n";
    content += encoded_key(2);
    content += "\n";
    content += third.substr(0, first_line_end);
    // Puts a carriage return before the first newline of key 3 only, so its comment line ends in
    // "\r\n" and its key line in "\n": mixed line ends within one key must still load.
    content += "\r";
    content += third.substr(first_line_end);
    const std::string path = write("keys", content);
    const auto set = TrustedKeySet::load_file(path);
    ASSERT_TRUE(set) << set.error().message();
    ASSERT_EQ(set->keys().size(), 3U);
    for (std::uint8_t n = 1; n <= 3; ++n) {
        // The set keeps the order of the file, so key n is at index n - 1, whichever form it was
        // written in.
        EXPECT_EQ(set->keys()[n - 1].key_id(), signer(n).key_id);
        EXPECT_EQ(verdict(*set, n), "Ok") << int{n};
    }
    // Key 4 was never written to the file; without this check a set that accepted any signer would
    // pass too.
    EXPECT_EQ(verdict(*set, 4), "UnexpectedKeyId");
}

// Each malformed file names the file and the line at fault, and what would have been right.
TEST_F(KeyFiles, MalformedFileIsReportedByPathAndLine) {
    const std::string encoded = encoded_key(2);
    // The second line of the plain form without its newline: the search finds the end of the
    // comment line, and the 56 characters after it are the key.
    const std::string bare_key_line = plain_key(2).substr(plain_key(2).find('\n') + 1, 56);
    const struct {
        const char* what;
        std::string content;
        std::string expect_kind;
        std::string expect_text;
    } cases[] = {
        {"empty file", "", "InvalidEncoding", "found none"},
        {"blank lines only", "\n \n", "InvalidEncoding", "found none"},
        {"garbage after a key", plain_key(1) + "not a key\n", "InvalidEncoding", "line 3:"},
        {"comment without its key line", plain_key(1) + "untrusted comment: x\n", "InvalidEncoding",
         "line 3: expected the key line"},
        {"wrapped Base64", encoded.substr(0, 76) + "\n" + encoded.substr(76) + "\n",
         "InvalidEncoding", "base64 -w0"},
        {"key line alone", bare_key_line + "\n", "InvalidEncoding", "key line alone"},
        {"malformed plain key", "untrusted comment: x\nAAAA\n", "InvalidEncoding", "line 1:"},
        {"duplicate key", plain_key(1) + "\n" + encoded_key(1) + "\n", "DuplicateKeyId",
         "line 4: expected a key id not trusted yet, found 0101010101010101, the key id of key file"},
    };
    for (const auto& c : cases) {
        const std::string path = write("keys", c.content);
        const auto set = TrustedKeySet::load_file(path);
        ASSERT_FALSE(set) << c.what;
        EXPECT_EQ(set.error().name(), c.expect_kind) << c.what;
        // The path must be there twice: on its own for a program to read, and within the message
        // for a person.
        EXPECT_EQ(set.error().path(), path) << c.what;
        const std::string message = set.error().message();
        EXPECT_NE(message.find(path), std::string::npos) << c.what << ": " << message;
        EXPECT_NE(message.find(c.expect_text), std::string::npos) << c.what << ": " << message;
    }
}

// One white-space rule for both forms: white space at the ends of a line is no part of it, the
// Unicode White_Space characters included, as the tool trims its key argument.
TEST(KeyText, WhiteSpaceAroundEitherFormIsAccepted) {
    const std::string encoded = encoded_key(1);
    const std::string plain = plain_key(1);
    const std::string comment = plain.substr(0, plain.find('\n'));
    const std::string key_line = plain.substr(plain.find('\n') + 1, 56);
    // The four texts put blanks, a tab, extra line ends and multi-byte white space around the
    // one-line form, and indent both lines of the plain form. U+3000 is the three bytes E3 80 80,
    // so a test for ASCII blanks alone would not trim it.
    const std::string texts[] = {
        " " + encoded,
        "\t" + encoded + " \r\n\n",
        "\xE3\x80\x80" + encoded + "\xC2\xA0",  // U+3000, U+00A0
        "  " + comment + " \n\t" + key_line + "  \n",
    };
    for (const std::string& text : texts) {
        const auto set = TrustedKeySet::read_text(text);
        ASSERT_TRUE(set) << testing::PrintToString(text) << ": " << set.error().message();
        EXPECT_EQ(verdict(*set, 1), "Ok");
    }
}

// The commonest mistakes are named with their fix: by the key text reader, and by the strict
// decoders of the plain texts, which the C interface and Python share.
TEST(KeyText, CommonMistakesAreNamed) {
    const std::string encoded = encoded_key(1);
    const std::string wrapped = encoded.substr(0, 76) + "\n" + encoded.substr(76) + "\n";
    // Two readers are compared on each text. An empty read_text_says means that read_text accepts
    // it, while decode must refuse all of them; the one-line form is the row where the two differ,
    // as read_text takes it and decode wants the plain text.
    const struct {
        const char* what;
        std::string text;
        std::string read_text_says;    // TrustedKeySet::read_text
        std::string decode_says;       // PublicKey::decode; empty: the kind's sentence alone
    } cases[] = {
        {"wrapped Base64", wrapped, "line 1: found one Base64 text wrapped over 2 lines at 76",
         "Invalid encoding in container data: this is the Base64 encoding of a public key text, "
         "wrapped over 2 lines"},
        {"the encoded form", encoded, "",
         "Invalid encoding in container data: this is the Base64 encoding of a public key text, "
         "as the command-line tool takes it: pass the plain text"},
        {"a file name", "/etc/quillgate/keys/release.pub", "found what looks like a file name",
         "this looks like a file name, not a public key text"},
        {"a relative file name", "release.pub\n", "found what looks like a file name",
         "this looks like a file name"},
        {"a signature", signed_by(1).signature_text,
         "line 1: expected a public key, found a signature", ""},
        {"the key line alone", plain_key(1).substr(plain_key(1).find('\n') + 1), "key line alone",
         ""},
        {"encoded twice", test::base64_encode(encoded), "encoded twice", ""},
    };
    for (const auto& c : cases) {
        const auto set = TrustedKeySet::read_text(c.text);
        if (c.read_text_says.empty()) {
            EXPECT_TRUE(set) << c.what;
        } else {
            ASSERT_FALSE(set) << c.what;
            EXPECT_EQ(set.error().kind(), ErrorKind::InvalidEncoding) << c.what;
            EXPECT_NE(set.error().message().find(c.read_text_says), std::string::npos)
                << c.what << ": " << set.error().message();
        }
        const auto key = PublicKey::decode(c.text);
        ASSERT_FALSE(key) << c.what;
        EXPECT_EQ(key.error().kind(), ErrorKind::InvalidEncoding) << c.what;
        // A row with no decode_says expects the general sentence and nothing after it. The search
        // below would also pass with a hint added, so those rows are compared for equality as
        // well.
        const std::string expected =
            c.decode_says.empty() ? "Invalid encoding in container data" : c.decode_says;
        const std::string message = key.error().message();
        EXPECT_NE(message.find(expected), std::string::npos) << c.what << ": " << message;
        if (c.decode_says.empty()) {
            EXPECT_EQ(message, expected) << c.what;
        }

        // The C interface says the same.
        quillgate_public_key* c_key = nullptr;
        quillgate_error* error = nullptr;
        EXPECT_EQ(quillgate_public_key_decode(c.text.data(), c.text.size(), &c_key, &error),
                  QUILLGATE_INVALID_ENCODING);
        // The message is read through this pointer next, so a null one has to end the test here.
        // The caller owns the error and frees it in each round of the loop.
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(std::string(quillgate_error_message(error)), message) << c.what;
        quillgate_error_free(error);
    }
    // A signature given in its encoded form gets the same hint.
    const auto signature = Signature::decode(signed_by(1).encoded_signature);
    ASSERT_FALSE(signature);
    EXPECT_NE(signature.error().message().find("Base64 encoding of a signature text"),
              std::string::npos)
        << signature.error().message();
}

// Pins the whole message, not a part of it: what was read, its path and the system's text for
// ENOENT.
TEST_F(KeyFiles, MissingFileIsAnIoErrorWithErrnoAndPath) {
    const std::string path = (dir_ / "absent.pub").string();
    const auto set = TrustedKeySet::load_file(path);
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().kind(), ErrorKind::IoError);
    EXPECT_EQ(set.error().os_error(), ENOENT);
    EXPECT_EQ(set.error().path(), path);
    EXPECT_EQ(set.error().message(), "key file " + path + ": No such file or directory");
}

TEST_F(KeyFiles, DirectoryTakesRegularFilesInNameOrder) {
    write("b.pub", plain_key(2));
    // Two keys in one file, numbered so that the orders can be told apart: by file name and then
    // by line the set is 1, 3, 2, 4, while sorting by key id would give 1, 2, 3, 4.
    write("a.pub", encoded_key(1) + "\n" + plain_key(3));
    write("c.pub", plain_key(4));
    fs::create_directory(dir_ / "subdirectory");
    fs::create_symlink(dir_ / "c.pub", dir_ / "d-link.pub");  // a link to a key file
    ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);  // passed over, never waited on
    // The duplicate through the link is refused, naming both files.
    auto set = TrustedKeySet::load_directory(dir_.string());
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().kind(), ErrorKind::DuplicateKeyId);
    // "d-link.pub" sorts after "c.pub", so key 4 is already held when the link is read: the link
    // is the entry at fault and "c.pub" is named as the earlier holder.
    EXPECT_EQ(set.error().path(), (dir_ / "d-link.pub").string());
    EXPECT_NE(set.error().message().find((dir_ / "c.pub").string() + " line 1"), std::string::npos)
        << set.error().message();

    // Renamed, the link is no key file any more.
    fs::rename(dir_ / "d-link.pub", dir_ / "d-link.pub.disabled");
    // The same directory now loads, this time with a slash at the end of its path, which must not
    // matter.
    set = TrustedKeySet::load_directory(dir_.string() + "/");
    ASSERT_TRUE(set) << set.error().message();
    std::vector<KeyId> ids;
    for (const PublicKey& key : set->keys()) ids.push_back(key.key_id());
    EXPECT_EQ(ids, (std::vector<KeyId>{signer(1).key_id, signer(3).key_id, signer(2).key_id,
                                       signer(4).key_id}));
    EXPECT_EQ(verdict(*set, 4), "Ok");
}

TEST_F(KeyFiles, DirectoryRefusesEntriesThatAreNotKeys) {
    write("a.pub", plain_key(1));
    // The name marks it as a key file, so its prose is an error. One bad entry refuses the whole
    // directory, even though "a.pub" is good.
    const std::string readme = write("readme.pub", "These are the release keys.\n");
    auto set = TrustedKeySet::load_directory(dir_.string());
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().kind(), ErrorKind::InvalidEncoding);
    EXPECT_EQ(set.error().path(), readme);

    // Each bad entry is removed before the next is added; otherwise the load could stop at the
    // older one and report that instead.
    fs::remove(readme);
    // The link's target does not exist. Since its name ends in ".pub" this is an error with
    // ENOENT, not an entry to pass over, and the path reported is the link's, not the target's.
    fs::create_symlink(dir_ / "gone", dir_ / "dangling.pub");
    set = TrustedKeySet::load_directory(dir_.string());
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().kind(), ErrorKind::IoError);
    EXPECT_EQ(set.error().os_error(), ENOENT);
    EXPECT_EQ(set.error().path(), (dir_ / "dangling.pub").string());
    fs::remove(dir_ / "dangling.pub");

    // Root reads the file whatever its mode, so the refusal only shows for other users.
    if (geteuid() != 0) {
        const std::string locked = write("locked.pub", plain_key(2));
        ASSERT_EQ(chmod(locked.c_str(), 0), 0);
        set = TrustedKeySet::load_directory(dir_.string());
        ASSERT_FALSE(set);
        EXPECT_EQ(set.error().os_error(), EACCES);
        EXPECT_EQ(set.error().path(), locked);
        // Deleting needs rights on the directory, not on the file, so this works although the
        // file's mode is 0.
        fs::remove(locked);
    }

    // A directory without keys is refused instead of giving an empty set, and the path reported is
    // the directory itself.
    const std::string empty_dir = (dir_ / "empty").string();
    fs::create_directory(empty_dir);
    set = TrustedKeySet::load_directory(empty_dir);
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().kind(), ErrorKind::InvalidEncoding);
    EXPECT_EQ(set.error().path(), empty_dir);

    set = TrustedKeySet::load_directory((dir_ / "a.pub").string());
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().os_error(), ENOTDIR);
}

// Only names ending in ".pub" and not hidden are keys, so that renaming a key retires it; what is
// not a regular file is passed over, a socket too. When nothing is left, the message lists what
// was passed over and why.
TEST_F(KeyFiles, DirectoryTrustsOnlyPubNames) {
    write("a.pub", plain_key(1));
    // All of these hold key 2, a valid key, so the verdict for key 2 shows whether one of them was
    // read: it has to be UnexpectedKeyId.
    const char* retired[] = {"app.pub~", ".app.pub.retired", "old.pub.dpkg-old", "old.pub.rpmnew",
                             "README"};
    for (const char* name : retired) write(name, plain_key(2));
    // The directory, the fifo and the socket have ".pub" names, so the name rule lets them through
    // and only the check for a regular file can turn them away. Opening the fifo to read would
    // wait for a writer and hang the test.
    fs::create_directory(dir_ / "sub.pub");
    ASSERT_EQ(mkfifo((dir_ / "fifo.pub").c_str(), 0600), 0);
    const int listening = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listening, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = (dir_ / "socket.pub").string();
    // Strictly less, because the path needs a terminating zero: copy adds none, and the zero comes
    // from the value-initialized address.
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    socket_path.copy(address.sun_path, socket_path.size());
    // Binding is what creates the socket's entry in the directory; nothing has to listen on it.
    ASSERT_EQ(bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    auto set = TrustedKeySet::load_directory(dir_.string());
    ASSERT_TRUE(set) << set.error().message();
    ASSERT_EQ(set->keys().size(), 1U);
    EXPECT_EQ(verdict(*set, 1), "Ok");
    EXPECT_EQ(verdict(*set, 2), "UnexpectedKeyId");

    // With the only key gone, what remains is just entries to pass over, and the load turns from
    // success into an error that lists them.
    fs::remove(dir_ / "a.pub");
    set = TrustedKeySet::load_directory(dir_.string());
    // Closed ahead of the assertions, which may leave the test early. The socket's entry stays in
    // the directory until TearDown.
    close(listening);
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().kind(), ErrorKind::InvalidEncoding);
    const std::string message = set.error().message();
    // The first text also fixes the start of the list: '.' sorts before the letters, so the hidden
    // name comes first. The others are looked for anywhere in the message.
    for (const std::string expected :
         {"found none; passed over: .app.pub.retired (hidden), ", "app.pub~ (not a .pub name)",
          "old.pub.dpkg-old (not a .pub name)", "socket.pub (not a regular file)",
          "fifo.pub (not a regular file)", "sub.pub (not a regular file)"}) {
        EXPECT_NE(message.find(expected), std::string::npos) << expected << " in " << message;
    }
}

TEST_F(KeyFiles, CFormsReportTheSameAsCpp) {
    // Both files hold key 1, so "b.pub", the later name, is the one refused.
    write("a.pub", plain_key(1));
    const std::string bad = write("b.pub", plain_key(1));
    quillgate_trusted_key_set* set = nullptr;
    quillgate_error* error = nullptr;
    EXPECT_EQ(quillgate_trusted_key_set_load_directory(dir_.c_str(), &set, &error),
              QUILLGATE_DUPLICATE_KEY_ID);
    EXPECT_EQ(set, nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(std::string(quillgate_error_path(error)), bad);
    EXPECT_EQ(std::string(quillgate_error_message(error)),
              TrustedKeySet::load_directory(dir_.string()).error().message());
    quillgate_error_free(error);

    EXPECT_EQ(quillgate_trusted_key_set_load_file((dir_ / "a.pub").c_str(), &set, &error),
              QUILLGATE_OK);
    // The pointer still held the address of the error freed above, so null here shows that a
    // successful call clears it.
    EXPECT_EQ(error, nullptr);
    ASSERT_NE(set, nullptr);
    quillgate_trusted_key_set_free(set);

    EXPECT_EQ(quillgate_trusted_key_set_load_file((dir_ / "none").c_str(), &set, &error),
              QUILLGATE_IO_ERROR);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(quillgate_error_os_error(error), ENOENT);
    quillgate_error_free(error);
    // The last argument may be null when the caller wants only the status.
    EXPECT_EQ(quillgate_trusted_key_set_load_file(nullptr, &set, nullptr), QUILLGATE_NULL_ARGUMENT);

    // A key text, from the C interface as from C++: white space around it, and the hint.
    std::string spaced = " ";  // appended: see FileHoldsBothFormsBetweenBlankLines
    spaced += encoded_key(1);
    spaced += "\n";
    EXPECT_EQ(quillgate_trusted_key_set_read_text(spaced.data(), spaced.size(), &set, &error),
              QUILLGATE_OK);
    ASSERT_NE(set, nullptr);
    quillgate_trusted_key_set_free(set);
    const std::string name = "keys/release.pub";
    EXPECT_EQ(quillgate_trusted_key_set_read_text(name.data(), name.size(), &set, &error),
              QUILLGATE_INVALID_ENCODING);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(std::string(quillgate_error_message(error)),
              TrustedKeySet::read_text(name).error().message());
    quillgate_error_free(error);
    // Null text with a length of 1 is a null argument, not an empty text.
    EXPECT_EQ(quillgate_trusted_key_set_read_text(nullptr, 1, &set, nullptr),
              QUILLGATE_NULL_ARGUMENT);
}

}  // namespace
}  // namespace quillgate
