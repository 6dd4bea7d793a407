// Forming an entry's path, in both roles. Needs nothing of Windows, so the
// fuzzer runs it natively together with the payload stream.
#include "payload/extraction.h"

#include "launcher/bounded_text.h"
#include "launcher/report.h"
#include "launcher/run_paths.h"
#include "payload/entry_name_check.h"
#include "payload/payload_stream.h"

wchar_t entry_path[ENTRY_PATH_CAPACITY];

void build_entry_path() {
    // The payload is data from outside, and the parent may run elevated: a
    // name that climbs out with "..", is rooted, names a drive or a stream,
    // or that Windows would store under another name never reaches a path.
    const size_t length = text_length_within(entry_name, ENTRY_NAME_CAPACITY);
    if (check_entry_name(entry_name, length) != ENTRY_NAME_SAFE) fatal_unsafe_entry_name(entry_name);
    text_copy(entry_path, ENTRY_PATH_CAPACITY, target_dir);
    if (entry_path[0] == L'\0') {
        text_copy(entry_path, ENTRY_PATH_CAPACITY, L"\\");
    } else {
        text_append_char(entry_path, ENTRY_PATH_CAPACITY, L'\\');
    }
    // The name's own backslashes become directory levels.
    text_append(entry_path, ENTRY_PATH_CAPACITY, entry_name);
}

void place_first_entry() {
    text_copy(entry_name, ENTRY_NAME_CAPACITY, first_entry_name);
    build_entry_path();
    text_copy(first_entry_path, FIRST_ENTRY_PATH_CAPACITY, entry_path);
}
