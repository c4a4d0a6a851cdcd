/*
 * Runs a program as a child process, feeds its standard input and collects both outputs and the
 * exit status. run_quillgate() puts the program name in front of the arguments, run_tool() places
 * the words of an optional wrapper command before the tool, and run_program() does the fork, the
 * piping and the wait. Environment variables choose the tool and the wrapper, and they are read
 * again at each call.
 */
#include "support/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace quillgate::test {

namespace {

void check(bool ok, const char* what) {
    if (!ok)
        throw std::runtime_error(std::string(what) + " failed: errno " + std::to_string(errno));
}

}  // namespace

RunResult run_program(const std::string& program, const std::vector<std::string>& argv,
                      const RunOptions& options) {
    // A child that stops reading its standard input must not end the test by SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    int in_pipe[2], out_pipe[2], err_pipe[2];
    // Close-on-exec drops the pipe ends that the program must not inherit; the copies dup2 makes
    // on 0, 1 and 2 lack the flag and survive execv. If the program kept the write end of its own
    // input, it would never see end of file.
    check(pipe2(in_pipe, O_CLOEXEC) == 0, "pipe2");
    check(pipe2(out_pipe, O_CLOEXEC) == 0, "pipe2");
    check(pipe2(err_pipe, O_CLOEXEC) == 0, "pipe2");

    // The pointers refer into argv's strings, which must stay unchanged until execv; the list ends
    // with the null that execv requires.
    std::vector<char*> cargv;
    for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);

    const pid_t pid = fork();
    check(pid >= 0, "fork");
    if (pid == 0) {
        // The tool inherits the default dispositions and an empty signal mask, whatever the
        // test runner's are.
        for (const int sig : {SIGPIPE, SIGXFSZ, SIGTTOU, SIGTTIN, SIGHUP}) signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (options.stdin_from_data) {
            dup2(in_pipe[0], 0);
        } else {
            const int null_fd = open("/dev/null", O_RDONLY);
            dup2(null_fd, 0);
            close(null_fd);
        }
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        if (!options.working_directory.empty() && chdir(options.working_directory.c_str()) != 0)
            _exit(126);
        // Runs last before execv, with descriptors and directory in place, so an environment
        // change made here reaches the program.
        if (options.in_child) options.in_child();
        execv(program.c_str(), cargv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied
        // from the test process.
        _exit(127);
    }
    // The parent must give up its copies of the child's ends: while it held a write end, reading
    // that output would never reach end of file.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);

    // Feed standard input and drain both outputs together, so that no pipe fills up.
    RunResult result;
    std::size_t written = 0;
    int in_fd = in_pipe[1];
    // With nothing to send, closing at once gives the child end of file.
    if (!options.stdin_from_data || options.stdin_data.empty()) {
        close(in_fd);
        in_fd = -1;
    }
    int out_fd = out_pipe[0], err_fd = err_pipe[0];
    while (out_fd >= 0 || err_fd >= 0 || in_fd >= 0) {
        pollfd fds[3];
        nfds_t n = 0;
        if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
        if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
        if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
        if (poll(fds, n, -1) < 0) {
            if (errno == EINTR) continue;
            check(false, "poll");
        }
        for (nfds_t i = 0; i < n; ++i) {
            // Any event counts, not just the requested one: a hang-up shows as a read of 0 bytes,
            // a closed reader as a failed write.
            if (fds[i].revents == 0) continue;
            if (fds[i].fd == in_fd) {
                const ssize_t w = write(in_fd, options.stdin_data.data() + written,
                                        options.stdin_data.size() - written);
                if (w > 0) written += static_cast<std::size_t>(w);
                // A failed write, such as EPIPE from a child that stopped reading, ends the
                // feeding but not the run; the outputs are still drained.
                if (w < 0 || written == options.stdin_data.size()) {
                    close(in_fd);
                    in_fd = -1;
                }
                continue;
            }
            char buf[65536];
            const ssize_t r = read(fds[i].fd, buf, sizeof buf);
            std::string& sink = fds[i].fd == out_fd ? result.out : result.err;
            if (r > 0) {
                sink.append(buf, static_cast<std::size_t>(r));
            } else {
                close(fds[i].fd);
                (fds[i].fd == out_fd ? out_fd : err_fd) = -1;
            }
        }
    }
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0) check(errno == EINTR, "waitpid");
    // An exit code is kept as it is; death by a signal becomes 128 plus its number, so SIGKILL (9)
    // gives 137.
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return result;
}

std::string quillgate_path() {
    // QUILLGATE_TOOL runs another build of the tool, such as a dynamically linked one.
    const char* tool = std::getenv("QUILLGATE_TOOL");
    return tool != nullptr && *tool != '\0' ? tool : QUILLGATE_EXE;
}

RunResult run_tool(const std::string& tool, const std::vector<std::string>& argv,
                   const RunOptions& options) {
    const char* wrapper = std::getenv("QUILLGATE_TOOL_WRAPPER");
    std::vector<std::string> wrapped;
    std::istringstream words(wrapper != nullptr ? wrapper : "");
    // Splits at white space only; quotes have no effect, so no word can contain a space.
    for (std::string word; words >> word;) wrapped.push_back(word);
    if (wrapped.empty()) return run_program(tool, argv, options);
    // execv does not search PATH, so the first word has to be a path to the wrapper.
    const std::string program = wrapped.front();
    wrapped.push_back(tool);
    // argv must not be empty: its first element gives way to the tool's path. Wrapper "w -x" with
    // argv {"quillgate", "a"} becomes {"w", "-x", tool, "a"}.
    wrapped.insert(wrapped.end(), argv.begin() + 1, argv.end());
    RunOptions with_name = options;
    // Passes on the displaced argv[0] through the variable that QEMU's user-mode emulator reads.
    // It is set in the child, so the test's own environment stays unchanged, and the captured
    // references stay valid because run_program() returns first.
    with_name.in_child = [&options, &argv] {
        setenv("QEMU_ARGV0", argv.front().c_str(), 1);
        if (options.in_child) options.in_child();
    };
    return run_program(program, wrapped, with_name);
}

bool tool_is_wrapped() {
    const char* wrapper = std::getenv("QUILLGATE_TOOL_WRAPPER");
    return wrapper != nullptr && *wrapper != '\0';
}

bool tool_runs_on_windows() {
    const char* system = std::getenv("QUILLGATE_TOOL_SYSTEM");
    return system != nullptr && std::string_view(system) == "windows";
}

RunResult run_quillgate(const std::vector<std::string>& args, const RunOptions& options) {
    std::vector<std::string> argv{"quillgate"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_tool(quillgate_path(), argv, options);
}

}  // namespace quillgate::test
