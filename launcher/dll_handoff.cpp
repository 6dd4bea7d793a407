#include "launcher/dll_handoff.h"

#include "launcher/report.h"
#include "launcher/run_state.h"

#include <windows.h>

// stdcall on 32-bit, as exported API functions are; a no-op on 64-bit.
typedef int(__stdcall* run_code_function)(int argc, wchar_t** wargv, const wchar_t* dll_path);
typedef void*(WINAPI* add_dll_directory_function)(const wchar_t* directory);
typedef BOOL(WINAPI* set_default_dll_directories_function)(DWORD flags);

// Looked up at run time: Vista, and Windows 7 without KB2533623, lack it,
// and with it the LOAD_LIBRARY_SEARCH_* flags, which their LoadLibraryExW refuses.
static add_dll_directory_function find_add_dll_directory() {
    return reinterpret_cast<add_dll_directory_function>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("Kernel32.dll"), "AddDllDirectory")));
}

// Where the application's own later loads by plain name look (a
// LoadLibraryW("x.dll"), a delay-loaded import, a system DLL's dependency):
// the target directory and System32 only. Otherwise the executable's folder
// comes first, and whoever can write there (Downloads, the desktop) would
// have a DLL of that name run, elevated if the launcher is. Present
// wherever AddDllDirectory is (the same update brought both).
static void set_default_dll_directories(DWORD flags) {
    set_default_dll_directories_function set_default = reinterpret_cast<set_default_dll_directories_function>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("Kernel32.dll"), "SetDefaultDllDirectories")));
    if (set_default != nullptr) set_default(flags);
}

static void search_only_target_and_system() {
    set_default_dll_directories(LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_USER_DIRS);
}

void (*after_dll_search_restricted)() = nullptr;

// The launcher's own libraries load theirs by plain name too (advapi32,
// the shell, the window libraries, FormatMessage's message tables), and
// the process's default search starts in the executable's folder, which
// any process of the user may write (Downloads, the desktop), then goes on
// to PATH. Both roles leave it for System32 alone before anything can load.
void search_system_folder_only() {
    set_default_dll_directories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    SetDllDirectoryW(L"");  // systems without the call: takes the current directory out
    if (after_dll_search_restricted != nullptr) after_dll_search_restricted();
}

void* load_application_dll(dll_search search) {
    if (search == DLL_SEARCH_FLAGS) {
        find_add_dll_directory()(target_dir);
        search_only_target_and_system();
        // The DLL's own directory, target_dir and System32; never the current directory.
        return LoadLibraryExW(first_entry_path, nullptr /* hFile */,
                              LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_USER_DIRS |
                                  LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR);
    }
    // target_dir takes the place that the empty string set at start took
    // from the current directory; the altered search looks in the DLL's own
    // directory first, then the system's and the executable's.
    SetDllDirectoryW(target_dir);
    return LoadLibraryExW(first_entry_path, nullptr /* hFile */, LOAD_WITH_ALTERED_SEARCH_PATH);
}

int hand_off_to_application(int argc, wchar_t** wargv) {
    const dll_search search = find_add_dll_directory() != nullptr ? DLL_SEARCH_FLAGS : DLL_ALTERED_SEARCH_PATH;
    HMODULE application = static_cast<HMODULE>(load_application_dll(search));
    if (application == nullptr) fatal_system_error("Error, load DLL.", GetLastError());
    run_code_function run_code =
        reinterpret_cast<run_code_function>(reinterpret_cast<void*>(GetProcAddress(application, "run_code")));
    if (run_code == nullptr) fatal_error("Error, DLL entry point not found.");
    return run_code(argc, wargv, first_entry_path);
}
