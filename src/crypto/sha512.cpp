#include "crypto/sha512.hpp"
