// The floor of any launcher that starts a program: starts PROGRAM with the
// rest of its own command line, inheriting the standard handles, waits for
// it and ends with its status. Nothing else. The benchmark puts a packed
// program's later start beside it.
//   minimal_parent.exe PROGRAM [ARGUMENTS...]
#include <windows.h>
#include <wchar.h>

// The command line after this program's own name, as typed.
static wchar_t* after_own_name(wchar_t* line) {
    bool quoted = false;
    for (; *line != L'\0' && (quoted || (*line != L' ' && *line != L'\t')); line++) {
        if (*line == L'"') quoted = !quoted;
    }
    while (*line == L' ' || *line == L'\t') line++;
    return line;
}

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    wchar_t* line = after_own_name(GetCommandLineW());
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION program = {};
    if (!CreateProcessW(argv[1], line, nullptr, nullptr, TRUE /* bInheritHandles */, 0, nullptr, nullptr, &startup,
                        &program)) {
        return 3;
    }
    WaitForSingleObject(program.hProcess, INFINITE);
    DWORD status = 1;
    GetExitCodeProcess(program.hProcess, &status);
    return static_cast<int>(status);
}
