// quillgate-sign as the tests run it: the same program with the cheapest KDF cost for the keys it
// makes, so that the suite stays fast under the sanitizers and valgrind. Never installed; the
// installed program has no way to lower the cost.
#include "sign/tool.hpp"

int main(int argc, char** argv) {
    return quillgate::sign_tool::main_with(argc, argv, {quillgate::sign_detail::TEST_KDF_COST});
}
