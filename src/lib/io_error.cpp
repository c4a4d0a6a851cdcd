#include "lib/io_error.hpp"
