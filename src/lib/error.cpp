#include "lib/error.hpp"
