// Times the parent's two heavy phases with the launcher's own code, for
// `make bench`: extraction of a payload file into a target directory (every
// entry, as the parent does it) and the removal of that directory.
//   extraction_timer PAYLOAD TARGET     prints "extract_ms N" and "cleanup_ms N"
#include "launcher/bounded_text.h"
#include "launcher/run_state.h"
#include "payload/extraction.h"
#include "payload/payload_stream.h"
#include "payload/target_directory.h"
#include "shutdown/cleanup.h"
#include "tests/support/process_runner.h"

#include <windows.h>
#include <stdio.h>

static double now_ms() {
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return 1000.0 * static_cast<double>(count.QuadPart) / static_cast<double>(frequency.QuadPart);
}

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: extraction_timer PAYLOAD TARGET\n");
        return 100;
    }
    // Read beforehand: the launcher finds its payload already mapped.
    static std::string payload = read_file(argv[1]);
    GetFullPathNameW(argv[2], TARGET_DIR_CAPACITY, target_dir, nullptr /* lpFilePart */);

    const double start = now_ms();
    payload_open_bytes(reinterpret_cast<const unsigned char*>(payload.data()), payload.size());
    create_target_directory();
    cleanup_enabled = true;
    for (;;) {
        payload_read_name();
        if (entry_name[0] == L'\0') break;
        build_entry_path();
        extract_entry();
    }
    payload_close();
    const double extracted = now_ms();
    cleanup_target();
    const double removed = now_ms();

    if (GetFileAttributesW(target_dir) != INVALID_FILE_ATTRIBUTES) {
        fprintf(stderr, "extraction_timer: the target directory was not removed\n");
        return 1;
    }
    printf("extract_ms %.0f\ncleanup_ms %.0f\n", extracted - start, removed - extracted);
    return 0;
}
