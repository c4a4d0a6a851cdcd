#include "verify/run.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "lib/key_id_hex.hpp"
#include "quillgate/policy.hpp"
#include "quillgate/public_key.hpp"
#include "quillgate/signature.hpp"
#include "quillgate/stream_verifier.hpp"
#include "quillgate/trusted_key_set.hpp"
#include "verify/atomic_output.hpp"
#include "verify/files.hpp"
#include "verify/state.hpp"
#include "verify/texts.hpp"

namespace quillgate::verify {

namespace {

// The payload is read as the tool reads it: a one-page buffer on the stack for the first reads,
// so a small payload needs nothing more, then one page-aligned 1 MiB chunk reused for every read.
constexpr std::size_t SMALL_READ_SIZE = 4'096;
constexpr std::size_t CHUNK_SIZE = 1'048'576;
using Chunk = std::array<std::uint8_t, CHUNK_SIZE>;

struct FreeDeleter {
    void operator()(void* memory) const noexcept { std::free(memory); }
};

Failure out_of_memory() { return failure(ExitStatus::Io, "out of memory"); }

// The hint for a signature file that holds no signature: when the payload, given first, is the
// one that starts like a signature, the two were given the wrong way round. Only a regular
// payload is looked at, by pread, so a pipe's bytes are not taken from the run.
bool payload_looks_like_signature(const std::string& payload) {
    auto file = open_read_only(payload, O_NONBLOCK);
    if (!file) return false;
    struct stat status{};
    if (::fstat(file->get(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
    std::array<char, 64> head{};
    const ssize_t count = ::pread(file->get(), head.data(), head.size(), 0);
    return count > 0 && looks_like_signature_start(
                            std::string_view(head.data(), static_cast<std::size_t>(count)));
}

std::expected<Signature, Failure> read_signature(const Options& options) {
    const Source source{SourceKind::SignatureFile, "signature file " + options.signature_file};
    auto signature = [&]() -> std::expected<Signature, Failure> {
        const auto content = read_small_file(options.signature_file, source.name);
        if (!content) return std::unexpected(content.error());
        return signature_in(*content, source);
    }();
    if (!signature && signature.error().status == ExitStatus::Malformed &&
        payload_looks_like_signature(options.payload)) {
        return std::unexpected(
            failure(ExitStatus::Usage, "PAYLOAD " + options.payload + " holds a signature and " +
                                           source.name +
                                           " does not: the operands are swapped; "
                                           "give PAYLOAD first, then SIGNATURE-FILE"));
    }
    return signature;
}

// The policy, one option's check at a time in the library's order, so that a refusal (a missing
// or malformed field included) names the option that asked for the check. Of --not-older-than
// and --state (whose check needs a timestamp even on a first install, to record it), the later
// bound is checked first, so that the refusal names the bound that refused. The signer's expiry
// comes last, on every run unless --ignore-expiry; the option checks leave it to that one.
std::expected<void, Failure> check_policy(const Verified& verified, const Options& options,
                                          const std::optional<StateFile>& state) {
    struct Check {
        std::string_view option;  // empty for the signer's expiry, which no option asked for
        bool given;
        Policy policy;
    };
    const std::optional<std::uint64_t> recorded =
        state ? std::optional<std::uint64_t>(state->recorded().value_or(0)) : std::nullopt;
    const std::string state_option = state ? "--state " + *options.state : std::string();
    const Check by_option{"--not-older-than",
                          options.not_older_than.has_value(),
                          {.not_older_than = options.not_older_than, .ignore_expiry = true}};
    const Check by_state{
        state_option, state.has_value(), {.not_older_than = recorded, .ignore_expiry = true}};
    // value_or on both sides: GCC 12 at -O3 may compare an empty optional's uninitialised value
    // before testing it, which valgrind reports.
    const bool state_first =
        state.has_value() && recorded.value_or(0) >= options.not_older_than.value_or(0);
    const Check checks[] = {
        {"--expect-file",
         options.expect_file.has_value(),
         {.expected_file = options.expect_file, .ignore_expiry = true}},
        state_first ? by_state : by_option,
        state_first ? by_option : by_state,
        {"--max-age",
         options.max_age.has_value(),
         {.max_age = options.max_age,
          .max_clock_skew = options.max_clock_skew,
          .ignore_expiry = true}},
        {"", !options.ignore_expiry, {}},
    };
    for (const auto& check : checks) {
        if (!check.given) continue;
        const auto checked = verified.check(check.policy);
        if (checked) continue;
        if (checked.error().kind() == ErrorKind::OutOfMemory)
            return std::unexpected(out_of_memory());
        const std::string by =
            check.option.empty() ? std::string() : " by " + std::string(check.option);
        return std::unexpected(
            failure(ExitStatus::Refused, "refused" + by + ": " + checked.error().message()));
    }
    return {};
}

// The verdict's refusal of the signatures.
Failure verdict_failure(const Error& error, const Options& options, const KeyId& key_id) {
    switch (error.kind()) {
        case ErrorKind::OutOfMemory: return out_of_memory();
        default:
            return failure(ExitStatus::InvalidSignature,
                           "PAYLOAD " + options.payload +
                               " does not verify against signature file " + options.signature_file +
                               " with the key of key id " + key_id_hex(key_id) +
                               ": the payload or the signature's trusted comment was changed");
    }
}

// Reads the payload to its end, into the verifier and the output copy.
std::expected<void, Failure> stream_payload(int fd, const std::string& path,
                                            StreamVerifier& verifier, AtomicOutput* output) {
    alignas(64) std::array<std::uint8_t, SMALL_READ_SIZE> small;
    std::span<std::uint8_t> buffer = small;
    std::unique_ptr<Chunk, FreeDeleter> chunk;
    for (;;) {
        const auto count = read_some(fd, buffer.data(), buffer.size());
        if (!count) {
            return std::unexpected(
                failure(ExitStatus::Io,
                        "PAYLOAD " + path + ": reading failed: " + os_error_text(count.error())));
        }
        if (*count == 0) return {};
        const auto bytes = buffer.first(*count);
        verifier.update(bytes);
        if (output != nullptr) {
            if (auto written = output->write(bytes); !written)
                return std::unexpected(written.error());
        }
        // Page-aligned: some CPUs copy a read into a destination off a 64-byte boundary far
        // more slowly.
        if (!chunk && *count == buffer.size()) {
            chunk.reset(static_cast<Chunk*>(std::aligned_alloc(4096, sizeof(Chunk))));
            if (!chunk) return std::unexpected(out_of_memory());
            buffer = *chunk;
        }
    }
}

std::expected<void, int> write_all(int fd, std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

// Opens /dev/null on each of descriptors 0 to 2 that is closed, so that no file the run opens
// gets one of their numbers: the comment would go into the payload's copy.
bool ensure_standard_descriptors() noexcept {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        if (::open("/dev/null", O_RDWR) != fd) return false;
    }
    return true;
}

}  // namespace

std::expected<void, Failure> run(const Options& options) {
    // Locked and read before anything else, so that concurrent runs on one FILE take turns and
    // each sees what the one before it recorded.
    std::optional<StateFile> state;
    if (options.state) {
        auto opened = StateFile::open(*options.state);
        if (!opened) return std::unexpected(opened.error());
        state.emplace(std::move(*opened));
    }
    const auto keys = trusted_key_set(options.keys, options.key_files, options.key_dir);
    if (!keys) return std::unexpected(keys.error());
    const auto signature = read_signature(options);
    if (!signature) return std::unexpected(signature.error());

    auto verifier = keys->verify_stream(*signature);
    if (!verifier) {
        if (verifier.error().kind() == ErrorKind::UnexpectedKeyId) {
            return std::unexpected(failure(
                ExitStatus::UnknownKeyId,
                "signature file " + options.signature_file + ": " + verifier.error().message()));
        }
        if (verifier.error().kind() == ErrorKind::UnsupportedLegacyMode) {
            return std::unexpected(
                failure(ExitStatus::Malformed,
                        "signature file " + options.signature_file +
                            ": a legacy signature over the whole payload, which is "
                            "not accepted; sign the payload again without the legacy mode"));
        }
        return std::unexpected(out_of_memory());
    }

    auto payload = open_read_only(options.payload);
    if (!payload) {
        return std::unexpected(failure(
            ExitStatus::Io, "PAYLOAD " + options.payload + ": " + os_error_text(payload.error())));
    }
    std::optional<AtomicOutput> output;
    if (options.output) {
        auto created = AtomicOutput::create(*options.output);
        if (!created) return std::unexpected(created.error());
        output.emplace(std::move(*created));
    }
    if (auto streamed =
            stream_payload(payload->get(), options.payload, *verifier, output ? &*output : nullptr);
        !streamed) {
        return std::unexpected(streamed.error());
    }
    payload->close();

    // The policy is looked at only once both signatures verified: a changed payload or comment
    // is always status 1, never a refusal.
    const auto verified = verifier->finalize();
    if (!verified)
        return std::unexpected(verdict_failure(verified.error(), options, signature->key_id()));
    if (auto passed = check_policy(*verified, options, state); !passed)
        return std::unexpected(passed.error());
    const std::string_view comment = verified->trusted_comment().text();
    if (output) {
        if (auto prepared = output->prepare(); !prepared) return std::unexpected(prepared.error());
    }
    if (state) {
        // The --state check required a well-formed timestamp. One beyond the policy's range could
        // be recorded but never used as the lowest timestamp again.
        const auto timestamp = verified->trusted_comment().timestamp();
        if (*timestamp > POLICY_SECONDS_MAX) {
            return std::unexpected(
                failure(ExitStatus::Refused, "refused by --state " + *options.state +
                                                 ": the timestamp " + std::to_string(*timestamp) +
                                                 " is beyond the largest one it records (" +
                                                 std::to_string(POLICY_SECONDS_MAX) + ")"));
        }
        if (auto prepared = state->prepare(*timestamp); !prepared)
            return std::unexpected(prepared.error());
    }
    // Written before DEST is replaced, so that a comment that cannot be written (a full disk, a
    // reader that went away) leaves DEST as it was. write(2) is unbuffered: nothing is left to
    // flush.
    if (options.print_comment) {
        std::string line(comment);
        line += '\n';
        if (auto written = write_all(STDOUT_FILENO, line); !written) {
            return std::unexpected(failure(
                ExitStatus::Io,
                "verified, but the comment could not be written to standard output: " +
                    os_error_text(written.error()) +
                    (output ? "; --output " + *options.output + " is left unchanged" : "")));
        }
    }
    if (output) {
        if (auto installed = output->install(); !installed)
            return std::unexpected(installed.error());
    }
    // After the install: a FILE that records a release that was not installed would refuse the
    // retry of an older one. A failure here leaves FILE recording the release before.
    if (state) {
        if (auto committed = state->commit(); !committed) {
            Failure failed = committed.error();
            if (output) failed.message += "; --output " + *options.output + " was installed";
            return std::unexpected(std::move(failed));
        }
    }
    return {};
}

int entry_point(std::span<const char* const> args) noexcept {
    if (!ensure_standard_descriptors()) return static_cast<int>(ExitStatus::Io);
    // A write that fails must fail with an error that is reported, not end the process by a
    // signal: EPIPE for a reader that went away, EFBIG beyond the file size limit (RLIMIT_FSIZE),
    // so that the copy's temporary file is removed and DEST stays as it was.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);

    std::expected<void, Failure> result;
    try {
        const auto command = parse_command_line(args);
        if (command && command->help) {
            const auto written = write_all(STDOUT_FILENO, help_text());
            return written ? 0 : static_cast<int>(ExitStatus::Io);
        }
        result = command ? run(command->options) : std::unexpected(command.error());
    } catch (const std::bad_alloc&) {
        result = std::unexpected(Failure{ExitStatus::Io, "out of memory"});
    }
    if (result) return 0;
    // Nothing is left to do if the line cannot be written: the status still tells.
    try {
        const std::string line = "quillgate-verify: " + result.error().message + "\n";
        (void)write_all(STDERR_FILENO, line);
    } catch (const std::bad_alloc&) {
        (void)write_all(STDERR_FILENO, "quillgate-verify: out of memory\n");
    }
    return static_cast<int>(result.error().status);
}

}  // namespace quillgate::verify
