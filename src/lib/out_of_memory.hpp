// How the library reports that memory ran out: as a failure value, never as an exception.
#pragma once

#include "quillgate/error.hpp"

namespace quillgate {

inline Error out_of_memory() noexcept { return Error(ErrorKind::OutOfMemory); }

}  // namespace quillgate
