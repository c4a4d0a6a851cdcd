// Test helpers for the C interface: owning wrappers of its handles, and one whole verification
// through it, reported as the status with the error's texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "quillgate.h"

namespace quillgate::test {

struct CDeleter {
    void operator()(quillgate_public_key* p) const noexcept { quillgate_public_key_free(p); }
    void operator()(quillgate_signature* p) const noexcept { quillgate_signature_free(p); }
    void operator()(quillgate_trusted_key_set* p) const noexcept {
        quillgate_trusted_key_set_free(p);
    }
    void operator()(quillgate_stream_verifier* p) const noexcept {
        quillgate_stream_verifier_free(p);
    }
    void operator()(quillgate_verified* p) const noexcept { quillgate_verified_free(p); }
    void operator()(quillgate_policy* p) const noexcept { quillgate_policy_free(p); }
    void operator()(quillgate_error* p) const noexcept { quillgate_error_free(p); }
};
template <typename T>
using CHandle = std::unique_ptr<T, CDeleter>;

// What a call gave: its status, and what the error it handed out tells beyond it ("" and 0 for
// none).
struct COutcome {
    quillgate_status status = QUILLGATE_OK;
    std::string message;
    int os_error = 0;
    std::string path;
    bool has_error = false;

    friend bool operator==(const COutcome&, const COutcome&) = default;
};

// Takes over the error that a call handed out; the error's own status is the call's.
inline COutcome outcome(quillgate_status status, quillgate_error* error) {
    const CHandle<quillgate_error> owned(error);
    const quillgate_status error_status = error != nullptr ? quillgate_error_status(error) : status;
    return {error_status == status ? status : QUILLGATE_INTERNAL_ERROR,
            quillgate_error_message(error), quillgate_error_os_error(error),
            quillgate_error_path(error), error != nullptr};
}

inline void PrintTo(const COutcome& o, std::ostream* out) {
    *out << quillgate_status_name(o.status) << (o.has_error ? " with error " : " without error ")
         << '"' << o.message << "\" " << o.os_error << " \"" << o.path << '"';
}

// Runs a call that may hand out an error, and takes the error over.
template <typename Call>
COutcome with_error(Call call) {
    quillgate_error* error = nullptr;
    const quillgate_status status = call(&error);
    return outcome(status, error);
}

inline std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Decodes the key text (or, with several, the key set), the signature text, starts the
// verification, feeds the payload in pieces of `piece` bytes (an empty update between each) and
// finalizes: the outcome of the first call that fails, or of finalize.
inline COutcome c_verify(const std::vector<std::string>& key_texts, bool as_key_set,
                         const std::string& signature_text, std::span<const std::uint8_t> payload,
                         std::size_t piece = 4096) {
    quillgate_error* error = nullptr;
    quillgate_public_key* key_raw = nullptr;
    quillgate_trusted_key_set* set_raw = nullptr;
    quillgate_status status;
    if (as_key_set) {
        std::vector<const char*> texts;
        std::vector<std::size_t> lengths;
        for (const std::string& text : key_texts) {
            texts.push_back(text.data());
            lengths.push_back(text.size());
        }
        std::size_t failed_index = 0;
        status = quillgate_trusted_key_set_decode(texts.data(), lengths.data(), texts.size(),
                                                  &failed_index, &set_raw, &error);
    } else {
        status = quillgate_public_key_decode(key_texts.at(0).data(), key_texts.at(0).size(),
                                             &key_raw, &error);
    }
    const CHandle<quillgate_public_key> key(key_raw);
    const CHandle<quillgate_trusted_key_set> set(set_raw);
    if (status != QUILLGATE_OK) return outcome(status, error);

    quillgate_signature* signature_raw = nullptr;
    status = quillgate_signature_decode(signature_text.data(), signature_text.size(),
                                        &signature_raw, &error);
    const CHandle<quillgate_signature> signature(signature_raw);
    if (status != QUILLGATE_OK) return outcome(status, error);

    quillgate_stream_verifier* verifier_raw = nullptr;
    status = as_key_set ? quillgate_trusted_key_set_verify_stream(set.get(), signature.get(),
                                                                  &verifier_raw, &error)
                        : quillgate_public_key_verify_stream(key.get(), signature.get(),
                                                             &verifier_raw, &error);
    const CHandle<quillgate_stream_verifier> verifier(verifier_raw);
    if (status != QUILLGATE_OK) return outcome(status, error);

    for (std::size_t at = 0; at < payload.size(); at += piece) {
        const std::size_t n = std::min(piece, payload.size() - at);
        status = quillgate_stream_verifier_update(verifier.get(), payload.data() + at, n);
        if (status == QUILLGATE_OK)
            status = quillgate_stream_verifier_update(verifier.get(), nullptr, 0);
        if (status != QUILLGATE_OK) return outcome(status, nullptr);
    }
    status = quillgate_stream_verifier_finalize(verifier.get(), nullptr, nullptr, &error);
    return outcome(status, error);
}

}  // namespace quillgate::test
