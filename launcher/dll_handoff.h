// Handing the child's run over to the application DLL.
#pragma once

// How the DLL's own imports are searched for. Both search the DLL's own
// directory and target_dir and never the current directory.
enum dll_search {
    DLL_SEARCH_FLAGS,         // AddDllDirectory and the LOAD_LIBRARY_SEARCH_* flags; later
                              // loads by plain name search target_dir and System32 only
    DLL_ALTERED_SEARCH_PATH,  // systems without them: SetDllDirectoryW and the altered search path
};

// The launcher's first step, in both roles: loads by plain name search
// System32 only (where the system has SetDefaultDllDirectories; elsewhere
// only the current directory is taken out of the search).
void search_system_folder_only();

// Tests only: when set (by a test image's own source), called at the end of
// search_system_folder_only.
extern void (*after_dll_search_restricted)();

// Loads first_entry_path the given way; the module, or null (GetLastError says why).
void* load_application_dll(dll_search search);

// Loads first_entry_path with target_dir among the DLL search directories (the
// search flags where the system has them) and calls its run_code(argc, wargv,
// first_entry_path). Returns what run_code returns; ends the process when the
// DLL or its entry cannot be had.
int hand_off_to_application(int argc, wchar_t** wargv);
