/*
 * Forwards the arguments and exits with the value entry_point returns.
 */
#include "bin/entry.hpp"

int main(int argc, char** argv) { return quillgate::tool::entry_point(argc, argv); }
