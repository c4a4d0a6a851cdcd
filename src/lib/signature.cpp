#include "lib/signature.hpp"
