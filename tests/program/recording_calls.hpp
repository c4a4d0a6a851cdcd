// The test build's system calls for the program layer: each is made for real and recorded, by
// the inode it concerns, so that a test can check their order; a test may make one fail.
// Test-only.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace quillgate::test {

struct SystemCall {
    enum class Kind { SyncFile, SyncDirectory, Place, ChangeMode, SetTerminal } kind;
    ino_t inode = 0;   // the file synced, placed or changed; the directory synced
    std::string name;  // where a file was placed
    mode_t mode = 0;   // for ChangeMode
};

// Cleared by the test; every call of the layer is appended while `recording` is set.
inline bool recording = false;
inline std::vector<SystemCall> recorded;

// When set, a sync of a file (`directory` false) or a directory fails with the errno it returns
// (0: made as usual).
inline std::function<int(bool directory)> fail_sync;

}  // namespace quillgate::test
