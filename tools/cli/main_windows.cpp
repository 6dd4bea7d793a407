// onefile's entry on Windows: wmain, so that the arguments arrive as UTF-16
// whatever the code page, and go on as UTF-8.
#include "tools/platform/platform.h"
#include "tools/platform/wide_text.h"

#include <cwchar>
#include <string>
#include <vector>

int wmain(int argc, wchar_t** wargv) {
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; i++) arguments.push_back(narrow(wargv[i], std::wcslen(wargv[i])));
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(&argument[0]);
    argv.push_back(nullptr);
    return onefile_main(argc, argv.data());
}
