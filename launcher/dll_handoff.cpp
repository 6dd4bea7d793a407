#include "launcher/dll_handoff.h"

#include "launcher/report.h"
#include "launcher/run_state.h"

#include <windows.h>

// stdcall on 32-bit, as exported API functions are; a no-op on 64-bit.
typedef int(__stdcall* run_code_function)(int argc, wchar_t** wargv, const wchar_t* dll_path);

int hand_off_to_application(int argc, wchar_t** wargv) {
    AddDllDirectory(target_dir);
    // The DLL's own directory, target_dir and System32; never the current directory.
    HMODULE application = LoadLibraryExW(first_entry_path, nullptr /* hFile */,
                                         LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_USER_DIRS |
                                             LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR);
    if (application == nullptr) fatal_system_error("Error, load DLL.", GetLastError());
    run_code_function run_code =
        reinterpret_cast<run_code_function>(reinterpret_cast<void*>(GetProcAddress(application, "run_code")));
    if (run_code == nullptr) fatal_error("Error, DLL entry point not found.");
    return run_code(argc, wargv, first_entry_path);
}
