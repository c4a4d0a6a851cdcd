// quillgate-sign-fixture: signs a payload into the container format for tests, examples and
// benchmarks. Test-only; never installed.
//
//   quillgate-sign-fixture --payload FILE --signature-out FILE --key-out FILE
//       [--plain-signature-out FILE] [--plain-key-out FILE]
//       [--seed HEX64] [--key-id HEX16] [--signature-key-id HEX16] [--legacy] [--crlf]
//       [--trusted-comment TEXT] [--untrusted-comment TEXT] [--key-untrusted-comment TEXT]
//
// --signature-out receives the encoded signature text and a line feed; --key-out the encoded
// key text and a line feed. The plain outputs receive the container texts themselves.

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>

#include "support/json.hpp"
#include "support/oracle.hpp"
#include "support/signer.hpp"

namespace {

using namespace quillgate::test;

template <std::size_t N>
std::array<std::uint8_t, N> fixed_hex(const std::string& hex) {
    const auto bytes = from_hex(hex);
    if (bytes.size() != N)
        throw std::runtime_error("expected " + std::to_string(N) + " bytes of hex");
    std::array<std::uint8_t, N> out{};
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return out;
}

void write_file(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    if (!out) throw std::runtime_error("cannot write " + path);
    out << content;
}

}  // namespace

int main(int argc, char** argv) try {
    std::map<std::string, std::string> opts;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--legacy" || a == "--crlf") {
            opts[a] = "1";
        } else if (a.rfind("--", 0) == 0 && i + 1 < argc) {
            opts[a] = argv[++i];
        } else {
            throw std::runtime_error("unknown or incomplete option " + a);
        }
    }
    for (const char* required : {"--payload", "--signature-out", "--key-out"})
        if (!opts.count(required)) throw std::runtime_error(std::string("missing ") + required);

    SignOptions o;
    if (opts.count("--seed")) o.seed = fixed_hex<32>(opts["--seed"]);
    if (opts.count("--key-id")) o.key_id = fixed_hex<8>(opts["--key-id"]);
    if (opts.count("--signature-key-id"))
        o.signature_key_id = fixed_hex<8>(opts["--signature-key-id"]);
    o.legacy = opts.count("--legacy") != 0;
    o.crlf = opts.count("--crlf") != 0;
    if (opts.count("--trusted-comment")) o.trusted_comment = opts["--trusted-comment"];
    if (opts.count("--untrusted-comment"))
        o.signature_untrusted_comment = opts["--untrusted-comment"];
    if (opts.count("--key-untrusted-comment"))
        o.key_untrusted_comment = opts["--key-untrusted-comment"];

    SignedFixture f;
    if (o.legacy) {
        const std::string payload = read_file(opts["--payload"]);
        f = sign_payload({reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()},
                         o);
    } else {
        f = sign_digest(openssl_blake2b512_of_file(opts["--payload"]), o);
    }
    write_file(opts["--signature-out"], f.encoded_signature + "\n");
    write_file(opts["--key-out"], f.encoded_key + "\n");
    if (opts.count("--plain-signature-out"))
        write_file(opts["--plain-signature-out"], f.signature_text);
    if (opts.count("--plain-key-out")) write_file(opts["--plain-key-out"], f.key_text);
    return 0;
} catch (const std::exception& e) {
    std::cerr << "quillgate-sign-fixture: " << e.what() << "\n";
    return 2;
}
