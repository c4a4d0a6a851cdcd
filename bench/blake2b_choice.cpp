// Hashes a file with BLAKE2b-512 the way the tool reads a payload, one read of up to 1 MiB at
// a time, then prints the compression the process settled on ("none" for a file too small to
// settle it).
//   blake2b_choice <file>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

#include "crypto/blake2b_seam.hpp"
#include "quillgate/blake2b.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: blake2b_choice <file>\n");
        return 2;
    }
    const int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::perror(argv[1]);
        return 1;
    }
    std::vector<std::uint8_t> chunk(std::size_t{1} << 20);
    quillgate::Blake2b hasher(quillgate::BLAKE2B_OUTBYTES);
    for (;;) {
        const ssize_t count = read(fd, chunk.data(), chunk.size());
        if (count < 0) {
            std::perror(argv[1]);
            return 1;
        }
        if (count == 0) break;
        hasher.update(std::span(chunk).first(static_cast<std::size_t>(count)));
    }
    close(fd);
    std::array<std::uint8_t, quillgate::BLAKE2B_OUTBYTES> digest;
    hasher.finalize(digest);
    namespace blake2b = quillgate::blake2b;
    const std::string_view chosen =
        blake2b::compression_settled() ? blake2b::name(blake2b::compression_in_use()) : "none";
    std::printf("%.*s\n", static_cast<int>(chosen.size()), chosen.data());
    return 0;
}
