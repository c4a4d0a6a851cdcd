// quillgate-sign: the run from the arguments to the files written, apart from its entry point so
// that tests can drive it.
#pragma once

#include <span>

#include "sign/secret_key_state.hpp"

namespace quillgate::sign_tool {

inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_KEY = 1;    // a wrong passphrase, a damaged or unsupported secret key
inline constexpr int EXIT_USAGE = 2;
inline constexpr int EXIT_OTHER = 3;  // unreadable payload, unwritable file, ...

// The cost of the KDF for new secret keys. The installed program always uses the default; a
// test build links a program of its own with the cheapest cost.
struct ToolSettings {
    sign_detail::KdfCost kdf_cost = sign_detail::DEFAULT_KDF_COST;
};

// One run: args[0] is the program's name. Writes its one failure line to standard error and
// --help to standard output; returns the exit status.
int run(std::span<const char* const> args, const ToolSettings& settings) noexcept;

// The entry point's work around run: libsodium, no core dumps, the signal handlers.
int main_with(int argc, char** argv, const ToolSettings& settings) noexcept;

}  // namespace quillgate::sign_tool
