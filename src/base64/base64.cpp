#include "base64/base64.hpp"
