// The C interface's key sets read from key files and directories. A build for a target without
// a file system (wasm32) leaves this file out, and with it these two functions, as it leaves
// out the library's key-file loaders that they call.
#include "capi/c_handles.hpp"

namespace {

using namespace quillgate::capi;

// A key set loaded from `path` by `load` (a key file, or a directory of them), handed to the
// caller as a new handle.
template <typename Load>
quillgate_status load_key_set(const char* path, quillgate_trusted_key_set** set,
                              quillgate_error** error, Load load) noexcept {
    return guarded(error, [&] {
        if (const auto s = clear_output(set); s != QUILLGATE_OK) return fail(error, s);
        if (path == nullptr) return fail(error, QUILLGATE_NULL_ARGUMENT);
        auto loaded = load(path);
        if (!loaded) return fail(error, loaded.error());
        *set = new quillgate_trusted_key_set{std::move(*loaded)};
        return QUILLGATE_OK;
    });
}

}  // namespace

extern "C" {

quillgate_status quillgate_trusted_key_set_load_file(const char* path,
                                                     quillgate_trusted_key_set** set,
                                                     quillgate_error** error) {
    return load_key_set(path, set, error,
                        [](const char* p) { return quillgate::TrustedKeySet::load_file(p); });
}

quillgate_status quillgate_trusted_key_set_load_directory(const char* path,
                                                          quillgate_trusted_key_set** set,
                                                          quillgate_error** error) {
    return load_key_set(path, set, error,
                        [](const char* p) { return quillgate::TrustedKeySet::load_directory(p); });
}

}  // extern "C"
