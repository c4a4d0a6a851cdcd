// Windows passes the arguments in UTF-16 to wmain (linked with -municode); main would get them
// in the ANSI code page, where a UTF-8 name or key text is lost.
#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "lib/win32_text.hpp"
#include "program/entry.hpp"

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> texts;
    std::vector<const char*> args;
    try {
        texts.reserve(static_cast<std::size_t>(argc));
        for (int i = 0; i < argc; ++i) {
            texts.push_back(quillgate::win32::utf8_or_invalid_from_wide(argv[i]));
        }
        for (const std::string& text : texts) args.push_back(text.c_str());
    } catch (const std::bad_alloc&) {
        std::abort();  // without the arguments there is no run to report on
    }
    return quillgate::program::program_main(args);
}
