#include "bin/failure.hpp"
