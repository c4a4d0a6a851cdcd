#include "lib/stream_verifier.hpp"
