#include "crypto/blake2b.hpp"
