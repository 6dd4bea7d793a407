#include "launcher/extraction_progress.h"

#include "launcher/bounded_text.h"
#include "launcher/progress_window.h"
#include "launcher/report.h"
#include "launcher/run_state.h"
#include "payload/build_data.h"
#include "payload/extraction.h"
#include "payload/payload_stream.h"
#include "shutdown/cleanup.h"

#include <windows.h>
#include <stdio.h>

enum { SHOW_AFTER_MS = 500, LINE_CAPACITY = 160 };

unsigned progress_pace_ms = 0;

enum progress_display { DISPLAY_WAITING, DISPLAY_WINDOW, DISPLAY_LINE, DISPLAY_NONE };

static progress_display display = DISPLAY_WAITING;
static ULONGLONG started_at;
static unsigned shown_percent = ~0u;  // on the console line; none yet
static bool cancelled;

// The launcher image is windowed unless onefile set its subsystem to the
// console's: the running image's own header says which.
static bool image_is_console() {
    const unsigned char* image = reinterpret_cast<const unsigned char*>(GetModuleHandleW(nullptr /* this executable */));
    const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
    const IMAGE_NT_HEADERS* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(image + dos->e_lfanew);
    return nt->OptionalHeader.Subsystem == IMAGE_SUBSYSTEM_WINDOWS_CUI;
}

// A line redrawn in place makes sense on a console only: in a file or a
// pipe it would be noise between the application's own output.
static HANDLE console_error() {
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (error == nullptr || error == INVALID_HANDLE_VALUE || !GetConsoleMode(error, &mode)) return nullptr;
    return error;
}

static void write_line(const wchar_t* text) {
    HANDLE error = console_error();
    if (error == nullptr) return;
    DWORD written = 0;
    WriteConsoleW(error, text, static_cast<DWORD>(text_length_within(text, LINE_CAPACITY)), &written,
                  nullptr /* lpReserved */);
}

// "\r<name>: unpacking NN%", cut to the line's capacity.
static void show_line(unsigned permille) {
    if (permille / 10 == shown_percent) return;
    shown_percent = permille / 10;
    wchar_t line[LINE_CAPACITY] = L"\r";
    const wchar_t* name = product_title();
    size_t length = 1;
    for (; *name != L'\0' && length < LINE_CAPACITY - 32; name++) line[length++] = *name;
    line[length] = L'\0';
    wchar_t percent[32];
    swprintf(percent, 32, L": unpacking %u%%", shown_percent);
    text_append(line, LINE_CAPACITY, percent);
    write_line(line);
}

static void clear_line() {
    wchar_t blank[LINE_CAPACITY];
    size_t i = 0;
    blank[i++] = L'\r';
    while (i < LINE_CAPACITY - 2) blank[i++] = L' ';
    blank[i++] = L'\r';
    blank[i] = L'\0';
    write_line(blank);
}

static void open_display() {
    if (image_is_console()) {
        display = console_error() != nullptr ? DISPLAY_LINE : DISPLAY_NONE;
        return;
    }
    display = progress_window_open(product_title(), product_title()) ? DISPLAY_WINDOW : DISPLAY_NONE;
}

static unsigned permille_of(unsigned long long consumed) {
    const unsigned long long total = payload_bytes_length;
    if (total == 0 || consumed >= total) return 1000;
    return static_cast<unsigned>(consumed * 1000 / total);
}

// While an entry's file is open, the directory cannot be removed: a cancel
// then takes effect before the next entry, once the folder the last entry
// went into is let go as well. With nothing yet to remove (no file written,
// or a cached working directory, which a later start's sweep takes), it
// takes effect at once.
static void end_if_cancelled(bool between_entries) {
    if (!cancelled || (cleanup_enabled && !between_entries)) return;
    if (between_entries) finish_extraction();
    end_interrupted_run();
}

static void watch_payload(unsigned long long consumed, bool between_entries) {
    end_if_cancelled(between_entries);
    if (display == DISPLAY_WAITING && GetTickCount64() - started_at >= SHOW_AFTER_MS) open_display();
    const unsigned permille = permille_of(consumed);
    if (display == DISPLAY_LINE) show_line(permille);
    if (display == DISPLAY_WINDOW) {
        progress_window_show(permille);
        if (!progress_window_pump()) {
            // The window goes at once; the run ends as soon as it can.
            progress_window_close();
            display = DISPLAY_NONE;
            cancelled = true;
            end_if_cancelled(between_entries);
        }
    }
    if (progress_pace_ms != 0) Sleep(progress_pace_ms);
}

void progress_start() {
    if ((build_flags & BUILD_FLAG_PROGRESS) == 0) return;
    started_at = GetTickCount64();
    payload_progress = watch_payload;
}

void progress_finish() {
    payload_progress = nullptr;
    if (display == DISPLAY_WINDOW) progress_window_close();
    if (display == DISPLAY_LINE) clear_line();
    display = DISPLAY_NONE;
}
