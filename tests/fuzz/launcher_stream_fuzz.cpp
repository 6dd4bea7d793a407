// Fuzz target: the launcher's payload stream, name reading, name check and
// entry-path building, compiled natively. The input is the payload itself (magic, frame,
// anything after). The parent's loop is followed without the disk: each
// entry's path is built, its size read and its data read in the launcher's
// chunks. A reported failure or a limit stop ends the input cleanly.
#include "launcher/report.h"
#include "launcher/run_paths.h"
#include "payload/build_data.h"
#include "payload/extraction.h"
#include "payload/payload_stream.h"

#include <setjmp.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

// The launcher's build data, which `onefile build` would stamp into the image.
static const unsigned char no_payload[] = {'V', 'Q', 'J'};
extern "C" {
const unsigned char* payload_bytes = no_payload;
unsigned long long payload_bytes_length = sizeof no_payload;
}

wchar_t target_dir[TARGET_DIR_CAPACITY];
wchar_t first_entry_path[FIRST_ENTRY_PATH_CAPACITY];
wchar_t first_entry_name[FIRST_ENTRY_NAME_CAPACITY];

// Stand-ins for the reporting calls: each ends the current input.
static jmp_buf input_ended;
void fatal_error(const char*) { longjmp(input_ended, 1); }
void fatal_system_error(const char*, unsigned long) { longjmp(input_ended, 1); }
void fatal_expand_error(const wchar_t*) { longjmp(input_ended, 1); }
void limit_stop() { longjmp(input_ended, 1); }
void fatal_unsafe_entry_name(const wchar_t*) { longjmp(input_ended, 1); }

// A component Windows takes for a device: its stem (before the first dot,
// blanks before the dot dropped) is one of the reserved names, in any case.
static bool names_device(const wchar_t* part, size_t count) {
    size_t stem = 0;
    while (stem < count && part[stem] != L'.') stem++;
    while (stem > 0 && part[stem - 1] == L' ') stem--;
    static const wchar_t* const devices[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
    for (const wchar_t* device : devices) {
        if (wcslen(device) == stem && wcsncasecmp(part, device, stem) == 0) return true;
    }
    static const wchar_t port_digits[] = L"0123456789\u00b9\u00b2\u00b3";
    return stem == 4 && (wcsncasecmp(part, L"COM", 3) == 0 || wcsncasecmp(part, L"LPT", 3) == 0) &&
           wcschr(port_digits, part[3]) != nullptr;
}

// What the name check promises, asked again in the plainest way of the path
// it let through: below the target directory, no component empty, "." or
// "..", or a device, and no colon or forward slash anywhere. A broken
// promise is a crash.
static void expect_contained(const wchar_t* path) {
    size_t start = 0;
    while (target_dir[start] != L'\0') start++;
    if (wcsncmp(path, target_dir, start) != 0 || path[start] != L'\\') abort();
    for (size_t i = ++start;; i++) {
        if (path[i] == L':' || path[i] == L'/') abort();
        if (path[i] != L'\\' && path[i] != L'\0') continue;
        const size_t count = i - start;
        if (count == 0 || (path[start] == L'.' && (count == 1 || (count == 2 && path[start + 1] == L'.')))) abort();
        if (names_device(path + start, count)) abort();
        if (path[i] == L'\0') return;
        start = i + 1;
    }
}

static void walk_payload(const uint8_t* data, size_t size) {
    static unsigned char chunk[32768];
    payload_open_bytes(data, size);
    // A long, realistic target directory, so that long names reach the limit.
    const wchar_t* temp = L"C:\\Users\\someone\\AppData\\Local\\Temp\\onefile_4242_012345_AbCdEfGhIjK";
    size_t i = 0;
    for (; temp[i] != L'\0'; i++) target_dir[i] = temp[i];
    target_dir[i] = L'\0';
    for (;;) {
        payload_read_name();
        if (entry_name[0] == L'\0') {
            payload_check_end();
            return;
        }
        build_entry_path();
        expect_contained(entry_path);
        for (unsigned long long left = payload_read_size(); left > 0;) {
            const uint32_t take = left < sizeof chunk ? static_cast<uint32_t>(left) : sizeof chunk;
            payload_read(chunk, take);
            left -= take;
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    memset(&payload_stream, 0, sizeof payload_stream);
    if (setjmp(input_ended) == 0) walk_payload(data, size);
    // The parent closes the stream after the end marker; a failure would end
    // the process instead. Here both release it for the next input.
    ZSTD_freeDCtx(payload_stream.decoder);
    free(payload_stream.window.dst);
    return 0;
}
