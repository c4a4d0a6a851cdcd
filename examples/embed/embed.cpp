// Verifies a payload through the quillgate library, as an updater that links the verifier
// instead of running the tool would:
//     embed <payload> <signature-text-file> <public-key-text-file>...
// The files hold the plain container texts (not their Base64). The keys form a trusted key set:
// during a key rotation an updater trusts the old and the new key, and the signature's key id
// picks the one to verify with. The signature must name the
// payload's file name in its trusted comment ("file:update.bin"), so that a validly signed file
// of another name is refused. On success it prints the trusted comment, which is authentic only
// then and comes only from the verdict. An updater would rather compile the key texts into its
// own binary, and would also refuse releases older than the one installed (not_older_than).
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <quillgate/quillgate.hpp>

namespace {

using File = std::unique_ptr<std::FILE, decltype(&std::fclose)>;

std::expected<File, quillgate::Error> open_file(const char* path) {
    File file(std::fopen(path, "rb"), &std::fclose);
    if (!file) return std::unexpected(quillgate::Error::io(errno, path));
    return file;
}

std::expected<std::string, quillgate::Error> read_text(const char* path) {
    auto file = open_file(path);
    if (!file) return std::unexpected(file.error());
    std::string text;
    std::array<char, 4096> block;
    while (const std::size_t count = std::fread(block.data(), 1, block.size(), file->get()))
        text.append(block.data(), count);
    if (std::ferror(file->get())) return std::unexpected(quillgate::Error::io(errno, path));
    return text;
}

std::expected<quillgate::Verified, quillgate::Error> verify(std::FILE* payload,
                                                            const quillgate::TrustedKeySet& keys,
                                                            std::string_view signature_text,
                                                            const quillgate::Policy& policy) {
    const auto signature = quillgate::Signature::decode(signature_text);
    if (!signature) return std::unexpected(signature.error());
    // The key whose id the signature carries (UnexpectedKeyId when none has it). The verifier
    // keeps copies: it refers to neither the set nor the signature.
    auto verifier = keys.verify_stream(*signature);
    if (!verifier) return std::unexpected(verifier.error());
    std::array<std::uint8_t, 65536> chunk;
    while (const std::size_t count = std::fread(chunk.data(), 1, chunk.size(), payload))
        verifier->update(std::span(chunk).first(count));
    if (std::ferror(payload)) return std::unexpected(quillgate::Error::io(errno, "payload"));
    return verifier->finalize(policy);  // the policy only after both signatures verified
}

// An I/O error's message names its file already.
int fail(const char* what, const quillgate::Error& error) {
    if (error.path().empty())
        std::fprintf(stderr, "embed: %s: %s\n", what, error.message().c_str());
    else
        std::fprintf(stderr, "embed: %s\n", error.message().c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: embed <payload> <signature-text-file> <public-key-text-file>...\n");
        return 2;
    }
    const auto signature_text = read_text(argv[2]);
    if (!signature_text) return fail(argv[2], signature_text.error());
    std::vector<std::string> key_texts;
    for (int i = 3; i < argc; ++i) {
        auto key_text = read_text(argv[i]);
        if (!key_text) return fail(argv[i], key_text.error());
        key_texts.push_back(std::move(*key_text));
    }
    const std::vector<std::string_view> key_views(key_texts.begin(), key_texts.end());
    const auto keys = quillgate::TrustedKeySet::decode(key_views);
    if (!keys) {  // "key text 1: ...": which text, and why
        std::fprintf(stderr, "embed: %s\n", keys.error().message().c_str());
        return 1;
    }
    const auto payload = open_file(argv[1]);
    if (!payload) return fail(argv[1], payload.error());

    const std::string_view path = argv[1];
    const quillgate::Policy policy{.expected_file = std::string(path.substr(path.rfind('/') + 1))};
    const auto verified = verify(payload->get(), *keys, *signature_text, policy);
    if (!verified) return fail(argv[1], verified.error());
    const std::string_view comment = verified->trusted_comment().text();
    std::printf("embed: verified %s with quillgate's library\n", argv[1]);
    std::printf("embed: trusted comment: %.*s\n", static_cast<int>(comment.size()), comment.data());
    return 0;
}
