#include "lib/public_key.hpp"
