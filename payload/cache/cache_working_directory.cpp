#include "payload/cache/cache_working_directory.h"

#include "launcher/bounded_text.h"
#include "launcher/run_state.h"
#include "payload/cache/cache_paths.h"
#include "payload/cache/cache_record_file.h"
#include "payload/extraction.h"
#include "payload/payload_stream.h"
#include "payload/target_directory.h"
#include "paths/token_elevation.h"
#include "paths/volume_permissions.h"
#include "shutdown/leftover_sweep.h"

#include <windows.h>
#include <wchar.h>

// Elevated, a cached directory is made only on a volume that keeps
// permissions: elsewhere the start runs from a per-run directory, which
// create_target_directory puts where they hold. Asked of the nearest folder
// that exists (following links, as the creation will), before anything is
// made or read.
static bool cache_volume_holds(const wchar_t* working_dir) {
    if (!token_is_elevated()) return true;
    wchar_t folder[CACHE_PATH_CAPACITY];
    text_copy(folder, CACHE_PATH_CAPACITY, working_dir);
    for (wchar_t* last_backslash = wcsrchr(folder, L'\\'); last_backslash != nullptr; last_backslash = wcsrchr(folder, L'\\')) {
        *last_backslash = L'\0';
        HANDLE handle = CreateFileW(folder, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr /* lpSecurityAttributes */, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                    nullptr /* hTemplateFile */);
        if (handle == INVALID_HANDLE_VALUE) continue;
        const bool holds = volume_keeps_permissions(handle);
        CloseHandle(handle);
        return holds;
    }
    return true;  // nothing of it exists: creating it reports
}

bool extract_into_working_directory(const wchar_t* final_dir, wchar_t* working_dir) {
    make_working_path(working_dir, final_dir);
    if (!cache_volume_holds(working_dir)) return false;
    text_copy(target_dir, TARGET_DIR_CAPACITY, working_dir);
    if (!prepare_working_folder()) return false;
    payload_open();
    unsigned long long count = 0;
    for (;;) {
        payload_read_name();
        if (entry_name[0] == L'\0') break;
        build_entry_path();
        if (count == 0) {
            text_copy(first_entry_name, FIRST_ENTRY_NAME_CAPACITY, entry_name);
            create_working_directory();
            sweep_leftovers();  // working directories of killed starts, beside ours
            cache_record_begin();
        }
        cache_record_add(entry_name, extract_entry());
        count++;
    }
    close_extracted_payload();
    if (count == 0) return false;
    cache_record_finish(count);
    return true;
}
