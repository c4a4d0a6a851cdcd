#include "verify/run.hpp"

#include <array>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "lib/key_id_hex.hpp"
#include "program/files.hpp"
#include "program/options.hpp"
#include "program/output.hpp"
#include "program/platform.hpp"
#include "quillgate/policy.hpp"
#include "quillgate/public_key.hpp"
#include "quillgate/signature.hpp"
#include "quillgate/stream_verifier.hpp"
#include "quillgate/trusted_key_set.hpp"
#include "verify/files.hpp"
#include "verify/state.hpp"
#include "verify/texts.hpp"

namespace quillgate::verify {

namespace platform = program::platform;

namespace {

Failure out_of_memory() { return failure(ExitStatus::Io, "out of memory"); }

// The hint for a signature file that holds no signature: when the payload, given first, is the
// one that starts like a signature, the two were given the wrong way round. Only a regular
// payload is looked at, by pread, so a pipe's bytes are not taken from the run.
bool payload_looks_like_signature(const std::string& payload) {
    if (payload == "-") return false;
    std::array<std::uint8_t, 64> head{};
    const auto count = platform::read_start_of_regular_file(payload, head);
    return count && *count > 0 &&
           looks_like_signature_start(
               std::string_view(reinterpret_cast<const char*>(head.data()), *count));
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

// The copy of the payload that --output installs.
struct PayloadCopy {
    std::string destination;
    program::OutputGroup group;
};

Failure output_failure(const std::string& destination, const std::string& message) {
    return failure(ExitStatus::Io, "--output " + destination + ": " + message);
}

// Reads the payload to its end, into the verifier and the output copy.
std::expected<void, Failure> stream_payload(platform::Handle payload, const std::string& path,
                                            StreamVerifier& verifier, PayloadCopy* copy) {
    std::optional<Failure> copy_failure;
    const auto streamed =
        program::stream_payload(payload, [&](std::span<const std::uint8_t> bytes) {
            verifier.update(bytes);
            if (copy == nullptr) return true;
            auto written = copy->group.write(0, bytes);
            if (written) return true;
            copy_failure =
                output_failure(copy->destination, written.error() + "; it is left unchanged");
            return false;
        });
    if (copy_failure) return std::unexpected(*copy_failure);
    if (streamed) return {};
    if (streamed.error().kind == program::ReadFailure::Kind::OutOfMemory)
        return std::unexpected(out_of_memory());
    return std::unexpected(failure(
        ExitStatus::Io,
        "PAYLOAD " + path + ": reading failed: " + platform::error_text(streamed.error().error)));
}

}  // namespace

std::expected<void, Failure> run(const Options& options) {
    // DEST is looked at before anything is read: a device, a FIFO, a socket or a directory (or
    // a link to one) is never replaced by a regular file.
    if (options.output) {
        const std::string targets[] = {*options.output};
        if (auto checked = program::check_output_targets(targets); !checked)
            return std::unexpected(failure(ExitStatus::Io, "--output " + checked.error()));
    }
    // Locked and read before the keys and the signature, so that concurrent runs on one FILE
    // take turns and each sees what the one before it recorded.
    std::optional<StateFile> state;
    if (options.state) {
        if (options.output && platform::same_target(*options.output, *options.state)) {
            return std::unexpected(failure(ExitStatus::Usage,
                                           "--state and --output name the same file; see "
                                           "quillgate-verify --help"));
        }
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

    auto payload = program::Input::open(options.payload);
    if (!payload) {
        return std::unexpected(failure(ExitStatus::Io, "PAYLOAD " + options.payload + ": " +
                                                           platform::error_text(payload.error())));
    }
    std::optional<PayloadCopy> output;
    if (options.output) {
        output.emplace(PayloadCopy{*options.output, {}});
        if (auto added = output->group.add(*options.output, platform::Access::Public); !added)
            return std::unexpected(output_failure(*options.output, added.error()));
    }
    if (auto streamed = stream_payload(payload->handle(), options.payload, *verifier,
                                       output ? &*output : nullptr);
        !streamed) {
        return std::unexpected(streamed.error());
    }
    {
        const program::Input closed = std::move(*payload);
    }

    // The policy is looked at only once both signatures verified: a changed payload or comment
    // is always status 1, never a refusal.
    const auto verified = verifier->finalize();
    if (!verified)
        return std::unexpected(verdict_failure(verified.error(), options, signature->key_id()));
    if (auto passed = check_policy(*verified, options, state); !passed)
        return std::unexpected(passed.error());
    const std::string_view comment = verified->trusted_comment().text();
    // FILE joins DEST's group, after DEST: a failure replaces neither, and a crash between the
    // two renames leaves the release installed but not recorded. The other way round, a FILE that
    // records a release that was not installed would refuse the retry of the one installed.
    program::OutputGroup state_only;
    program::OutputGroup& group = output ? output->group : state_only;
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
        if (auto added = state->add_to(group, *timestamp); !added) {
            Failure failed = added.error();
            if (output) failed.message += "; --output " + *options.output + " is left unchanged";
            return std::unexpected(std::move(failed));
        }
    }
    // Written before DEST is replaced, so that a comment that cannot be written (a full disk, a
    // reader that went away) leaves DEST as it was. write(2) is unbuffered: nothing is left to
    // flush.
    if (options.print_comment) {
        std::string line(comment);
        line += '\n';
        if (auto written = platform::write_all(platform::standard(platform::Stream::Output),
                                               program::bytes_of(line));
            !written) {
            return std::unexpected(failure(
                ExitStatus::Io,
                "verified, but the comment could not be written to standard output: " +
                    platform::error_text(written.error()) +
                    (output ? "; --output " + *options.output + " is left unchanged" : "")));
        }
    }
    if (output || state) {
        if (auto installed = group.commit(platform::Replace::Yes); !installed) {
            std::string message = installed.error().message;
            if (output && state) {
                return std::unexpected(
                    failure(ExitStatus::Io, "--output " + *options.output + " and --state " +
                                                *options.state + ": " + message));
            }
            if (!installed.error().in_place) message += "; it is left unchanged";
            if (output) return std::unexpected(output_failure(*options.output, message));
            return std::unexpected(
                failure(ExitStatus::Io, "--state " + *options.state + ": " + message));
        }
    }
    return {};
}

int entry_point(std::span<const char* const> args) noexcept {
    if (!platform::start_program()) return static_cast<int>(ExitStatus::Io);
    const auto write_out = [](std::string_view text) {
        return platform::write_all(platform::standard(platform::Stream::Output),
                                   program::bytes_of(text));
    };

    std::expected<void, Failure> result;
    try {
        const auto command = parse_command_line(args);
        if (command && (command->help || command->version)) {
            const auto written = command->help
                                     ? write_out(help_text())
                                     : write_out(program::version_line("quillgate-verify"));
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
        (void)platform::write_all(platform::standard(platform::Stream::Error),
                                  program::bytes_of(line));
    } catch (const std::bad_alloc&) {
        (void)platform::write_all(platform::standard(platform::Stream::Error),
                                  program::bytes_of("quillgate-verify: out of memory\n"));
    }
    return static_cast<int>(result.error().status);
}

}  // namespace quillgate::verify
