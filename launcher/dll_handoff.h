// Handing the child's run over to the application DLL.
#pragma once

// Loads first_entry_path with target_dir among the DLL search directories and
// calls its run_code(argc, wargv, first_entry_path). Returns what run_code
// returns; ends the process when the DLL or its entry cannot be had.
int hand_off_to_application(int argc, wchar_t** wargv);
