// Runs the built tool as a child process and captures its exit status, standard output and
// standard error, byte for byte. Test-only.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace quillgate::test {

struct RunResult {
    int status = -1;       // exit status, or 128 + signal number
    std::string out;       // standard output (empty when it was redirected elsewhere)
    std::string err;       // standard error (empty when it was redirected elsewhere)
};

struct RunOptions {
    std::string stdin_data;             // written to the child's standard input through a pipe
    bool stdin_from_data = false;       // when false, standard input is /dev/null
    std::string working_directory;      // empty: the current one
    // Runs in the child after the standard pipes are in place and before exec: close or
    // replace descriptors here (for example, close(1) or point 1 at /dev/full).
    std::function<void()> in_child;
};

// argv[0] is the program name passed to the child; `program` is the file executed.
RunResult run_program(const std::string& program, const std::vector<std::string>& argv,
                      const RunOptions& options = {});

// The built quillgate executable, set by the build.
std::string quillgate_path();

// Runs a build of the tool, the executable `tool` with argv (argv[0] its name), under
// QUILLGATE_TOOL_WRAPPER when that is set: a command split at spaces (valgrind, or an emulator
// such as qemu-user) that gets the tool's path and arguments. A wrapper passes the tool its
// path as argv[0]; qemu-user takes the name to pass from QEMU_ARGV0, which is set for it.
RunResult run_tool(const std::string& tool, const std::vector<std::string>& argv,
                   const RunOptions& options = {});

// Whether QUILLGATE_TOOL_WRAPPER runs the tool under another program (valgrind), where tests of
// resource limits do not apply.
bool tool_is_wrapped();

// Whether the programs under test are Windows builds run under Wine (QUILLGATE_TOOL_SYSTEM set to
// "windows" by the Windows stage). The cases that need what Windows or Wine lacks are then skipped
// with their reason, each named in the README's Windows section.
bool tool_runs_on_windows();

// Whether the tests and the programs they run are built with AddressSanitizer, whose run time
// reserves far more address space than a small RLIMIT_AS allows and reads its options and the
// threads it stops from /proc.
#if defined(__SANITIZE_ADDRESS__)
#define QUILLGATE_TEST_ADDRESS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILLGATE_TEST_ADDRESS_SANITIZED 1
#endif
#endif
#ifdef QUILLGATE_TEST_ADDRESS_SANITIZED
inline constexpr bool address_sanitized = true;
#else
inline constexpr bool address_sanitized = false;
#endif

// Runs quillgate with the given arguments (argv[0] is "quillgate").
RunResult run_quillgate(const std::vector<std::string>& args, const RunOptions& options = {});

}  // namespace quillgate::test
