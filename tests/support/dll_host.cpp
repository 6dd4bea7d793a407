// The plain way to run an application DLL, for `make bench` to compare the
// launcher's start-up with: load the DLL and call its run_code, nothing else.
//   dll_host APP.dll [ARGS...]          exits with what run_code returns
#include <windows.h>
#include <stdio.h>

typedef int(__stdcall* run_code_function)(int argc, wchar_t** argv, const wchar_t* dll_path);

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: dll_host APP.dll [ARGS...]\n");
        return 100;
    }
    wchar_t dll_path[4096];
    GetFullPathNameW(argv[1], 4096, dll_path, nullptr /* lpFilePart */);
    HMODULE dll = LoadLibraryExW(dll_path, nullptr /* hFile */, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (dll == nullptr) {
        fprintf(stderr, "dll_host: cannot load %ls (error %lu)\n", dll_path, GetLastError());
        return 101;
    }
    auto run_code = reinterpret_cast<run_code_function>(GetProcAddress(dll, "run_code"));
    if (run_code == nullptr) {
        fprintf(stderr, "dll_host: %ls exports no run_code\n", dll_path);
        return 102;
    }
    // The application sees the host where a launcher would be, then its own arguments.
    argv[1] = argv[0];
    return run_code(argc - 1, argv + 1, dll_path);
}
