/*
 * Unpacks the payload into a new working directory, recording each file as it is extracted; an
 * archive without entries creates no directory and returns false.
 */
#include "payload/cache_working_directory.h"

#include "launcher/bounded_text.h"
#include "launcher/run_state.h"
#include "payload/cache_paths.h"
#include "payload/cache_record_file.h"
#include "payload/extraction.h"
#include "payload/payload_stream.h"
#include "payload/target_directory.h"
#include "shutdown/leftover_sweep.h"

bool extract_into_working_directory(const wchar_t* final_dir, wchar_t* working_dir) {
    make_working_path(working_dir, final_dir);
    text_copy(target_dir, TARGET_DIR_CAPACITY, working_dir);
    payload_open();
    unsigned long long count = 0;
    for (;;) {
        payload_read_name();
        if (entry_name[0] == L'\0') break;
        build_entry_path();
        if (count == 0) {
            text_copy(first_entry_name, FIRST_ENTRY_NAME_CAPACITY, entry_name);
            // Must precede cache_record_begin, which opens the record relative to
            // target_dir_handle.
            create_target_directory();
            sweep_leftovers();  // working directories of killed starts, beside ours
            cache_record_begin();
        }
        cache_record_add(entry_name, extract_entry());
        count++;
    }
    close_extracted_payload();
    if (count == 0) return false;
    // Only now does the record get its end, so a run stopped during extraction leaves one that
    // cannot match.
    cache_record_finish(count);
    return true;
}
