// Forming an entry's path, in both roles. Needs nothing of Windows, so the
// fuzzer runs it natively together with the payload stream.
#include "payload/extraction.h"

#include "launcher/bounded_text.h"
#include "launcher/run_paths.h"
#include "payload/payload_stream.h"

wchar_t entry_path[ENTRY_PATH_CAPACITY];

void build_entry_path() {
    text_copy(entry_path, ENTRY_PATH_CAPACITY, target_dir);
    if (entry_path[0] == L'\0') {
        text_copy(entry_path, ENTRY_PATH_CAPACITY, L"\\");
    } else {
        text_append_char(entry_path, ENTRY_PATH_CAPACITY, L'\\');
    }
    // The name's own backslashes become directory levels.
    text_append(entry_path, ENTRY_PATH_CAPACITY, entry_name);
}
