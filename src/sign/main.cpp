// quillgate-sign: makes key pairs and signs release payloads (see quillgate-sign(1)).
#include "sign/tool.hpp"

int main(int argc, char** argv) { return quillgate::sign_tool::main_with(argc, argv, {}); }
