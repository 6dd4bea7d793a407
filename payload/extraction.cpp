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

static const char unpack_failure[] = "Error, couldn't unpack file to target path.";

// A write may report success for part of the data (seen on a full disk under
// Wine 8.0): the rest is written again, and that write fails with the
// system's own reason. One that writes nothing at all says no more.
static void write_whole(HANDLE file, const unsigned char* data, uint32_t count) {
    while (count != 0) {
        DWORD written = 0;
        if (!WriteFile(file, data, count, &written, nullptr /* lpOverlapped */)) {
            fatal_system_error(unpack_failure, GetLastError());
        }
        if (written == 0 || written > count) fatal_system_error(unpack_failure, ERROR_WRITE_FAULT);
        data += written;
        count -= written;
    }
}

unsigned long long extract_entry() {
    const unsigned long long size = payload_read_size();
    unsigned long long remaining = size;
    ensure_dir_tree(entry_path);
    HANDLE file = open_entry_file();
    // Each write takes what the decoder's window holds of the entry, up to
    // the whole window: no copy on the way and a few large writes per entry.
    while (remaining != 0) {
        const uint32_t wanted = remaining < PAYLOAD_WINDOW_SIZE ? static_cast<uint32_t>(remaining)
                                                                : uint32_t{PAYLOAD_WINDOW_SIZE};
        const unsigned char* data = nullptr;
        const uint32_t chunk = payload_read_span(&data, wanted);
        write_whole(file, data, chunk);
        remaining -= chunk;
    }
    // Data still buffered can fail on the way to the disk only here.
    if (!CloseHandle(file)) fatal_system_error(unpack_failure, GetLastError());
    return size;
}
