// The headers that nearly every test program parses: GoogleTest and the standard library's.
// They are precompiled once for all the test programs; a test file still includes what it uses.
#pragma once
// Keeps these headers system headers when they come from the precompiled form, as they are when
// parsed: GCC 12 otherwise reports its own false -Warray-bounds on std::string's inlined copies.
#pragma GCC system_header

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
