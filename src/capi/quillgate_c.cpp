// The C interface over the C++ library. Each function checks its arguments, runs the C++ call
// inside one try block and turns every outcome, an exception included, into a status: nothing
// is thrown across the C boundary, and nothing aborts.
#include "capi/c_handles.hpp"

#include <cstdint>
#include <optional>
#include <vector>

#include "lib/status_texts.hpp"

using namespace quillgate::capi;

namespace {

// Sets a policy value in seconds. A value out of range is kept, so that the policy refuses every
// verdict even when the caller did not look at this status.
quillgate_status set_seconds(quillgate_policy* policy,
                             std::optional<std::uint64_t> quillgate::Policy::* field,
                             std::uint64_t seconds) noexcept {
    // `field` is a pointer to member, so one body serves the four setters in seconds at the end of
    // this file.
    if (policy == nullptr) return QUILLGATE_NULL_ARGUMENT;
    // The assignment fills the optional, so 0 is a value that was set and differs from a field
    // nobody touched.
    policy->policy.*field = seconds;
    // The limit itself is accepted: POLICY_SECONDS_MAX gives QUILLGATE_OK, while
    // POLICY_SECONDS_MAX + 1 is stored and gives QUILLGATE_INVALID_POLICY.
    return seconds <= quillgate::POLICY_SECONDS_MAX ? QUILLGATE_OK : QUILLGATE_INVALID_POLICY;
}

// The C header spells out its own copies of these numbers; a change on one side only must stop the
// build, or callers would test against a limit that set_seconds does not use.
static_assert(QUILLGATE_POLICY_SECONDS_MAX == quillgate::POLICY_SECONDS_MAX);
static_assert(QUILLGATE_DEFAULT_MAX_CLOCK_SKEW == quillgate::DEFAULT_MAX_CLOCK_SKEW);

}  // namespace

extern "C" {

const char* quillgate_version(void) { return QUILLGATE_VERSION_STRING; }

// A C caller can pass any integer as a status, so the value is looked up as an int and an unlisted
// one gets a fixed text, never null.
const char* quillgate_status_name(quillgate_status status) {
    const quillgate::StatusTexts* texts = quillgate::status_texts(static_cast<int>(status));
    // The table's texts are literals, so each ends in a NUL.
    return texts != nullptr ? texts->name.data() : "Unknown";
}

// fail() in c_handles.hpp copies this text into the errors that the interface raises itself, so it
// must not return null.
const char* quillgate_status_message(quillgate_status status) {
    const quillgate::StatusTexts* texts = quillgate::status_texts(static_cast<int>(status));
    return texts != nullptr ? texts->message.data() : "Unknown status";
}

// A successful guarded call leaves the error null, and a null error reads as
// QUILLGATE_NULL_ARGUMENT here, not as QUILLGATE_OK. Success has to be read from the status that
// the call itself returned.
quillgate_status quillgate_error_status(const quillgate_error* error) {
    return error != nullptr ? error->status : QUILLGATE_NULL_ARGUMENT;
}

// The pointer leads into the error's own string and is good until quillgate_error_free. A null
// error, as left when there was no memory to make one, reads as an empty text, so callers can
// print the result unchecked.
const char* quillgate_error_message(const quillgate_error* error) {
    return error != nullptr ? error->message.c_str() : "";
}

// 0 means that no errno is known: the error is null, or the failure did not come with one.
int quillgate_error_os_error(const quillgate_error* error) {
    return error != nullptr ? error->os_error : 0;
}

// Empty when the error is null or names no path; otherwise it lives as long as the error does.
const char* quillgate_error_path(const quillgate_error* error) {
    return error != nullptr ? error->path.c_str() : "";
}

// Deleting null does nothing, so this and the other free functions accept a handle that was never
// filled in.
void quillgate_error_free(quillgate_error* error) { delete error; }

// The pattern of all the decoders: clear the output, check the pointer and length, decode, then
// move the result into a new handle that the caller must free. If that allocation throws, guarded
// turns it into QUILLGATE_OUT_OF_MEMORY.
quillgate_status quillgate_public_key_decode(const char* text, size_t length,
                                             quillgate_public_key** key, quillgate_error** error) {
    // guarded sets *error to null before the body runs and does not free what was there, so a
    // caller who reuses one error variable must free the earlier error first.
    return guarded(error, [&] {
        // This comes before the other checks so that *key is null on every failing path that
        // follows, and freeing it stays harmless.
        if (const auto s = clear_output(key); s != QUILLGATE_OK) return fail(error, s);
        // The length is tested before the pointer: null with a length above PTRDIFF_MAX gives
        // QUILLGATE_LENGTH_TOO_LARGE, null with length 5 gives QUILLGATE_NULL_ARGUMENT, and null
        // with length 0 passes as an empty text.
        if (const auto s = check_bytes(text, length); s != QUILLGATE_OK) return fail(error, s);
        // The text is taken by its length, so it needs no NUL at its end.
        auto decoded = quillgate::PublicKey::decode(text_view(text, length));
        if (!decoded) return fail(error, decoded.error());
        *key = new quillgate_public_key{std::move(*decoded)};
        return QUILLGATE_OK;
    });
}

void quillgate_public_key_free(quillgate_public_key* key) { delete key; }

quillgate_status quillgate_signature_decode(const char* text, size_t length,
                                            quillgate_signature** signature,
                                            quillgate_error** error) {
    return guarded(error, [&] {
        if (const auto s = clear_output(signature); s != QUILLGATE_OK) return fail(error, s);
        if (const auto s = check_bytes(text, length); s != QUILLGATE_OK) return fail(error, s);
        auto decoded = quillgate::Signature::decode(text_view(text, length));
        if (!decoded) return fail(error, decoded.error());
        *signature = new quillgate_signature{std::move(*decoded)};
        return QUILLGATE_OK;
    });
}

void quillgate_signature_free(quillgate_signature* signature) { delete signature; }

// Builds one set from `count` separate texts. *failed_index is written only when one particular
// text is to blame; on success and on every other failure it keeps what the caller had put there.
quillgate_status quillgate_trusted_key_set_decode(const char* const* texts, const size_t* lengths,
                                                  size_t count, size_t* failed_index,
                                                  quillgate_trusted_key_set** set,
                                                  quillgate_error** error) {
    return guarded(error, [&] {
        if (const auto s = clear_output(set); s != QUILLGATE_OK) return fail(error, s);
        // No array of views of more texts could exist.
        if (count > static_cast<std::size_t>(PTRDIFF_MAX) / sizeof(std::string_view))
            return fail(error, QUILLGATE_LENGTH_TOO_LARGE);
        // With a count of 0 both arrays may be null; the empty list still goes to decode, which
        // decides what it means.
        if (count != 0 && (texts == nullptr || lengths == nullptr))
            return fail(error, QUILLGATE_NULL_ARGUMENT);
        const auto refuse_text = [&](std::size_t index) {
            if (failed_index != nullptr) *failed_index = index;
        };
        // The views borrow the caller's texts, which therefore have to stay unchanged until this
        // call returns.
        std::vector<std::string_view> views;
        // Without the bound on `count` above, an oversized request would make reserve throw
        // std::length_error, which guarded reports as QUILLGATE_INTERNAL_ERROR. With 16-byte views
        // and a 64-bit ptrdiff_t the largest count let through is 2^59 - 1.
        views.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            // The texts are checked in order and the first bad one ends the call: with texts 1 and
            // 3 both null and of length 4, *failed_index becomes 1 and nothing is decoded.
            if (const auto s = check_bytes(texts[i], lengths[i]); s != QUILLGATE_OK) {
                refuse_text(i);
                return fail(error, s);
            }
            views.push_back(text_view(texts[i], lengths[i]));
        }
        auto decoded = quillgate::TrustedKeySet::decode(views);
        if (!decoded) {
            // The index is optional, because a failure need not belong to a single text.
            if (const auto index = decoded.error().index()) refuse_text(*index);
            return fail(error, decoded.error());
        }
        *set = new quillgate_trusted_key_set{std::move(*decoded)};
        return QUILLGATE_OK;
    });
}

// Takes the whole set as a single text, so unlike quillgate_trusted_key_set_decode it has no index
// to report.
quillgate_status quillgate_trusted_key_set_read_text(const char* text, size_t length,
                                                     quillgate_trusted_key_set** set,
                                                     quillgate_error** error) {
    return guarded(error, [&] {
        if (const auto s = clear_output(set); s != QUILLGATE_OK) return fail(error, s);
        if (const auto s = check_bytes(text, length); s != QUILLGATE_OK) return fail(error, s);
        auto read = quillgate::TrustedKeySet::read_text(text_view(text, length));
        if (!read) return fail(error, read.error());
        *set = new quillgate_trusted_key_set{std::move(*read)};
        return QUILLGATE_OK;
    });
}

void quillgate_trusted_key_set_free(quillgate_trusted_key_set* set) { delete set; }

// Starts a verification for one key. The new handle is then fed by
// quillgate_stream_verifier_update and closed by one quillgate_stream_verifier_finalize.
quillgate_status quillgate_public_key_verify_stream(const quillgate_public_key* key,
                                                    const quillgate_signature* signature,
                                                    quillgate_stream_verifier** verifier,
                                                    quillgate_error** error) {
    return guarded(error, [&] {
        if (const auto s = clear_output(verifier); s != QUILLGATE_OK) return fail(error, s);
        if (key == nullptr || signature == nullptr) return fail(error, QUILLGATE_NULL_ARGUMENT);
        // A key and signature that do not fit together come back as an error in the expected
        // value, which give_verifier turns into a status, leaving *verifier null.
        return give_verifier(key->key.verify_stream(signature->signature), verifier, error);
    });
}

// Same steps as quillgate_public_key_verify_stream, with the set in the place of the single key.
quillgate_status quillgate_trusted_key_set_verify_stream(const quillgate_trusted_key_set* set,
                                                         const quillgate_signature* signature,
                                                         quillgate_stream_verifier** verifier,
                                                         quillgate_error** error) {
    return guarded(error, [&] {
        if (const auto s = clear_output(verifier); s != QUILLGATE_OK) return fail(error, s);
        if (set == nullptr || signature == nullptr) return fail(error, QUILLGATE_NULL_ARGUMENT);
        return give_verifier(set->set.verify_stream(signature->signature), verifier, error);
    });
}

// Feeds the next piece of the message; pieces must come in message order. There is no error
// output, so the status alone tells a failure, and a refused call passes nothing to the stream.
quillgate_status quillgate_stream_verifier_update(quillgate_stream_verifier* verifier,
                                                  const void* chunk, size_t length) {
    if (verifier == nullptr) return QUILLGATE_NULL_ARGUMENT;
    if (const auto s = check_bytes(chunk, length); s != QUILLGATE_OK) return s;
    // Tested ahead of the empty-chunk case, so even a chunk of length 0 is refused once finalize
    // has run.
    if (verifier->finished) return QUILLGATE_VERIFIER_FINISHED;
    // An empty chunk may come with a null pointer; it is accepted here without reaching the
    // stream.
    if (length != 0) {
        verifier->stream.update(std::span(static_cast<const std::uint8_t*>(chunk), length));
    }
    return QUILLGATE_OK;
}

// Ends the stream and gives the verdict. `verified` may be null when the caller wants only the
// status; `policy` may be null as well, which selects the overload that takes none.
quillgate_status quillgate_stream_verifier_finalize(quillgate_stream_verifier* verifier,
                                                    const quillgate_policy* policy,
                                                    quillgate_verified** verified,
                                                    quillgate_error** error) {
    return guarded(error, [&] {
        // Happens even if the call is then refused. Calling again with the same variable would
        // overwrite the handle of an earlier verdict, which could then no longer be freed.
        if (verified != nullptr) *verified = nullptr;
        if (verifier == nullptr) return fail(error, QUILLGATE_NULL_ARGUMENT);
        if (verifier->finished) return fail(error, QUILLGATE_VERIFIER_FINISHED);
        // Set before the verdict is worked out, so a failed verdict or an exception uses up the
        // verifier too. Running out of memory for the new handle below also counts: the caller has
        // to start a new verifier and feed the message again.
        verifier->finished = true;
        auto verdict = policy != nullptr ? verifier->stream.finalize(policy->policy)
                                         : verifier->stream.finalize();
        // On this path *verified is still null, so a caller cannot reach a trusted comment without
        // a successful verdict.
        if (!verdict) return fail(error, verdict.error());
        if (verified != nullptr) *verified = new quillgate_verified{std::move(*verdict)};
        return QUILLGATE_OK;
    });
}

void quillgate_stream_verifier_free(quillgate_stream_verifier* verifier) { delete verifier; }

// The text belongs to the verdict and is good until quillgate_verified_free. Callers should go by
// *length rather than look for a NUL.
quillgate_status quillgate_verified_trusted_comment(const quillgate_verified* verified,
                                                    const char** text, size_t* length) {
    // Each output is cleared on its own before the joint null check, so a call refused for one
    // null argument still leaves the others in a known state.
    if (text != nullptr) *text = nullptr;
    if (length != nullptr) *length = 0;
    if (verified == nullptr || text == nullptr || length == nullptr) return QUILLGATE_NULL_ARGUMENT;
    // A view into the verdict's own string, which is never null, even for an empty comment.
    const std::string_view comment = verified->verified.trusted_comment().text();
    *text = comment.data();
    *length = comment.size();
    return QUILLGATE_OK;
}

quillgate_status quillgate_verified_field(const quillgate_verified* verified, const char* name,
                                          size_t name_length, const char** value,
                                          size_t* value_length) {
    if (value != nullptr) *value = nullptr;
    if (value_length != nullptr) *value_length = 0;
    if (verified == nullptr || value == nullptr || value_length == nullptr)
        return QUILLGATE_NULL_ARGUMENT;
    if (const auto s = check_bytes(name, name_length); s != QUILLGATE_OK) return s;
    const auto found = verified->verified.trusted_comment().find(text_view(name, name_length));
    // A missing field leaves *value null, which sets it apart from a field that is present with an
    // empty value: that one gives QUILLGATE_OK, a pointer and length 0.
    if (!found) return QUILLGATE_MISSING_FIELD;
    // An empty value still points into the comment, so that it is never null on success.
    *value = found->data();
    *value_length = found->size();
    return QUILLGATE_OK;
}

// Parses the timestamp out of the authenticated comment on each call; the error output carries the
// reason when that fails.
quillgate_status quillgate_verified_timestamp(const quillgate_verified* verified,
                                              uint64_t* timestamp, quillgate_error** error) {
    return guarded(error, [&] {
        // The 0 stands after any failure, so it says nothing by itself; only QUILLGATE_OK makes
        // *timestamp meaningful.
        if (timestamp != nullptr) *timestamp = 0;
        if (verified == nullptr || timestamp == nullptr)
            return fail(error, QUILLGATE_NULL_ARGUMENT);
        const auto parsed = verified->verified.trusted_comment().timestamp();
        if (!parsed) return fail(error, parsed.error());
        *timestamp = *parsed;
        return QUILLGATE_OK;
    });
}

// Works as quillgate_verified_timestamp does, for the expiry time; here too a 0 counts only
// together with QUILLGATE_OK.
quillgate_status quillgate_verified_expires(const quillgate_verified* verified, uint64_t* expires,
                                            quillgate_error** error) {
    return guarded(error, [&] {
        if (expires != nullptr) *expires = 0;
        if (verified == nullptr || expires == nullptr) return fail(error, QUILLGATE_NULL_ARGUMENT);
        const auto parsed = verified->verified.trusted_comment().expires();
        if (!parsed) return fail(error, parsed.error());
        *expires = *parsed;
        return QUILLGATE_OK;
    });
}

// Gives a view into the verdict, not a copy, so the name must not be used after
// quillgate_verified_free. Unlike quillgate_verified_field, it explains a failure through `error`.
quillgate_status quillgate_verified_file(const quillgate_verified* verified, const char** file,
                                         size_t* length, quillgate_error** error) {
    return guarded(error, [&] {
        if (file != nullptr) *file = nullptr;
        if (length != nullptr) *length = 0;
        if (verified == nullptr || file == nullptr || length == nullptr)
            return fail(error, QUILLGATE_NULL_ARGUMENT);
        const auto found = verified->verified.trusted_comment().file();
        if (!found) return fail(error, found.error());
        *file = found->data();
        *length = found->size();
        return QUILLGATE_OK;
    });
}

// Lets a caller list the fields by counting `index` up from 0 until QUILLGATE_MISSING_FIELD comes
// back. Name and value are views that live as long as the verdict.
quillgate_status quillgate_verified_field_at(const quillgate_verified* verified, size_t index,
                                             const char** name, size_t* name_length,
                                             const char** value, size_t* value_length) {
    const auto clear = [](const char** text, size_t* length) {
        if (text != nullptr) *text = nullptr;
        if (length != nullptr) *length = 0;
    };
    clear(name, name_length);
    clear(value, value_length);
    if (verified == nullptr || name == nullptr || name_length == nullptr || value == nullptr ||
        value_length == nullptr)
        return QUILLGATE_NULL_ARGUMENT;
    // The comment is one line, so walking it from the start for each index costs little.
    for (const quillgate::TrustedComment::Field field :
         verified->verified.trusted_comment().fields()) {
        // Counts down to the wanted field. With index 2 the test sees 2, then 1, then 0, and so
        // stops at the third field; returning there keeps the unsigned counter from wrapping round
        // and matching again.
        if (index-- != 0) continue;
        // Views into the comment's own string: never null, even when empty.
        *name = field.name.data();
        *name_length = field.name.size();
        *value = field.value.data();
        *value_length = field.value.size();
        return QUILLGATE_OK;
    }
    // Reached when `index` is at or past the number of fields, and at once for a comment without
    // fields.
    return QUILLGATE_MISSING_FIELD;
}

// Holds a finished verdict against a policy without reading the message again, so one verdict can
// be checked against several policies. Here a null policy is refused, while
// quillgate_stream_verifier_finalize accepts one.
quillgate_status quillgate_verified_check(const quillgate_verified* verified,
                                          const quillgate_policy* policy, quillgate_error** error) {
    return guarded(error, [&] {
        if (verified == nullptr || policy == nullptr) return fail(error, QUILLGATE_NULL_ARGUMENT);
        const auto checked = verified->verified.check(policy->policy);
        if (!checked) return fail(error, checked.error());
        return QUILLGATE_OK;
    });
}

void quillgate_verified_free(quillgate_verified* verified) { delete verified; }

// Makes a policy with its default values, for the setters below to fill in. Since there is no
// guarded call here, the allocation uses std::nothrow: a shortage shows as a null *policy and not
// as an exception.
quillgate_status quillgate_policy_new(quillgate_policy** policy) {
    if (policy == nullptr) return QUILLGATE_NULL_ARGUMENT;
    *policy = new (std::nothrow) quillgate_policy{};
    return *policy != nullptr ? QUILLGATE_OK : QUILLGATE_OUT_OF_MEMORY;
}

void quillgate_policy_free(quillgate_policy* policy) { delete policy; }

// Copies the name, so the caller's buffer can go once this returns. Length 0 stores an empty name.
quillgate_status quillgate_policy_expect_file(quillgate_policy* policy, const char* name,
                                              size_t length) {
    if (policy == nullptr) return QUILLGATE_NULL_ARGUMENT;
    if (const auto s = check_bytes(name, length); s != QUILLGATE_OK) return s;
    try {
        // The string is complete before it is assigned, so running out of memory leaves the former
        // expected name in place.
        policy->policy.expected_file = std::string(text_view(name, length));
    } catch (const std::bad_alloc&) {
        return QUILLGATE_OUT_OF_MEMORY;
    }
    return QUILLGATE_OK;
}

// A time, not a span; like the other setters in seconds, it replaces an earlier value even when it
// reports QUILLGATE_INVALID_POLICY.
quillgate_status quillgate_policy_not_older_than(quillgate_policy* policy, uint64_t timestamp) {
    return set_seconds(policy, &quillgate::Policy::not_older_than, timestamp);
}

quillgate_status quillgate_policy_max_age(quillgate_policy* policy, uint64_t seconds) {
    return set_seconds(policy, &quillgate::Policy::max_age, seconds);
}

quillgate_status quillgate_policy_now(quillgate_policy* policy, uint64_t now) {
    return set_seconds(policy, &quillgate::Policy::now, now);
}

quillgate_status quillgate_policy_max_clock_skew(quillgate_policy* policy, uint64_t seconds) {
    return set_seconds(policy, &quillgate::Policy::max_clock_skew, seconds);
}

// Any value other than 0, -1 included, turns the flag on; 0 turns it off again.
quillgate_status quillgate_policy_ignore_expiry(quillgate_policy* policy, int ignore) {
    if (policy == nullptr) return QUILLGATE_NULL_ARGUMENT;
    policy->policy.ignore_expiry = ignore != 0;
    return QUILLGATE_OK;
}

}  // extern "C"
