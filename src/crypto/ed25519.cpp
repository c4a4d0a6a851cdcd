#include "crypto/ed25519.hpp"
