#include "bin/decoded_text.hpp"
