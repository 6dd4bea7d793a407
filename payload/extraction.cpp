#include "payload/extraction.h"

#include "launcher/bounded_text.h"
#include "launcher/report.h"
#include "launcher/run_state.h"
#include "payload/directories.h"
#include "payload/payload_stream.h"

#include <windows.h>
#include <stdio.h>
#include <stdlib.h>

static HANDLE open_entry_file() {
    HANDLE file = CreateFileW(entry_path, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr /* lpSecurityAttributes */,
                              CREATE_ALWAYS, 0 /* dwFlagsAndAttributes */, nullptr /* hTemplateFile */);
    if (file == INVALID_HANDLE_VALUE) {
        fatal_path_error("Error, failed to open '", entry_path, "' for writing.");
    }
    return file;
}

void extract_entry() {
    unsigned long long remaining = payload_read_size();
    ensure_dir_tree(entry_path);
    HANDLE file = open_entry_file();
    // Each write takes what the decoder's window holds of the entry, up to
    // the whole window: no copy on the way and a few large writes per entry.
    while (remaining != 0) {
        const uint32_t wanted = remaining < PAYLOAD_WINDOW_SIZE ? static_cast<uint32_t>(remaining)
                                                                : uint32_t{PAYLOAD_WINDOW_SIZE};
        const unsigned char* data = nullptr;
        const uint32_t chunk = payload_read_span(&data, wanted);
        DWORD written = 0;
        if (!WriteFile(file, data, chunk, &written, nullptr /* lpOverlapped */)) {
            fatal_system_error("Error, couldn't unpack file to target path.", GetLastError());
        }
        remaining -= chunk;
    }
    CloseHandle(file);
}
