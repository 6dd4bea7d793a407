#include "launcher/report.h"

#include "launcher/failure_box.h"
#include "payload/build_data.h"

#include <windows.h>
#include <stdio.h>
#include <stdlib.h>

// The failure line as a message box shows it: the line's own words, with
// paths whole even where the stream's code page cuts them short.
enum { BOX_TEXT_CAPACITY = 8192 };
static wchar_t box_text[BOX_TEXT_CAPACITY];
static size_t box_length;

// Unlike the launcher's other buffers, the box text is cut short rather than
// ended with a limit stop: the line has already gone to its stream, and an
// abort here would end a reported failure with another status.
static void box_append(const wchar_t* text) {
    for (; *text != L'\0' && box_length + 1 < BOX_TEXT_CAPACITY; text++) box_text[box_length++] = *text;
    box_text[box_length] = L'\0';
}

// Narrow texts are the fixed English messages and the system's en-US texts,
// in the ANSI code page.
static void box_append_narrow(const char* text) {
    wchar_t wide[1024];
    if (MultiByteToWideChar(CP_ACP, 0 /* dwFlags */, text, -1, wide, 1024) == 0) wide[0] = L'\0';
    wide[1023] = L'\0';
    box_append(wide);
}

// A GUI program started from Explorer has no standard handles at all; a
// handle that is not one counts the same. A console, a file, a pipe or the
// NUL device is somewhere the user asked for.
static bool standard_error_goes_nowhere() {
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (error == nullptr || error == INVALID_HANDLE_VALUE) return true;
    SetLastError(NO_ERROR);
    return GetFileType(error) == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR;
}

const wchar_t* product_title() {
    if (build_product[0] != L'\0') return build_product;
    static wchar_t module[4096];
    DWORD length = GetModuleFileNameW(nullptr /* this executable */, module, 4096);
    if (length == 0 || length >= 4096) return L"";
    const wchar_t* name = module;
    for (const wchar_t* c = module; *c != L'\0'; c++) {
        if (*c == L'\\' || *c == L'/') name = c + 1;
    }
    return name;
}

// Called once the line is written, with box_text holding it. A windowed
// user started the executable from the desktop and nothing shows its
// standard error: the box is all they will see of the failure.
static void show_box_if_unseen() {
    if ((build_flags & BUILD_FLAG_FAILURE_DIALOG) == 0 || !standard_error_goes_nowhere()) return;
    show_failure_box(product_title(), box_text);
}

static void begin_box_text(const char* message) {
    box_length = 0;
    box_text[0] = L'\0';
    box_append_narrow(message);
}

void fatal_error(const char* message) {
    puts(message);
    begin_box_text(message);
    show_box_if_unseen();
    exit(2);
}

void fatal_path_error(const char* before, const wchar_t* path, const char* after) {
    fprintf(stderr, "%s%ls%s\n", before, path, after);
    begin_box_text(before);
    box_append(path);
    box_append_narrow(after);
    show_box_if_unseen();
    exit(2);
}

void fatal_expand_error(const wchar_t* spec) {
    fprintf(stderr, "Error, couldn't runtime expand spec '%ls'.\n", spec);
    begin_box_text("Error, couldn't runtime expand spec '");
    box_append(spec);
    box_append(L"'.");
    show_box_if_unseen();
    abort();
}

void fatal_unsafe_entry_name(const wchar_t* name) {
    enum { SHOWN_CAPACITY = 1024 };
    wchar_t shown[SHOWN_CAPACITY];
    size_t i = 0;
    for (; i + 1 < SHOWN_CAPACITY && name[i] != L'\0'; i++) shown[i] = name[i] < 0x20 ? L'?' : name[i];
    shown[i] = L'\0';
    fprintf(stderr, "Error, attached data holds an unsafe file name '%ls'.\n", shown);
    exit(2);
}

// The system's texts end in CR LF; the report adds its own line end.
static void trim_line_breaks(char* text) {
    size_t length = strlen(text);
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n')) {
        text[--length] = '\0';
    }
}

void fatal_system_error(const char* message, unsigned long code) {
    char* system_text = nullptr;
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
                   nullptr /* lpSource */, code, 0x0409 /* en-US, whatever the user's language */,
                   reinterpret_cast<char*>(&system_text), 0 /* nSize: the system allocates */,
                   nullptr /* Arguments */);
    // A code with no US English text leaves no text at all; the line keeps its form.
    const char* shown = "unknown error";
    if (system_text != nullptr) {
        trim_line_breaks(system_text);
        shown = system_text;
    }
    const long signed_code = static_cast<long>(static_cast<int>(code));
    fprintf(stderr, "%s ([Error %ld] %s)\n", message, signed_code, shown);
    char code_part[32];
    snprintf(code_part, sizeof code_part, " ([Error %ld] ", signed_code);
    begin_box_text(message);
    box_append_narrow(code_part);
    box_append_narrow(shown);
    box_append(L")");
    show_box_if_unseen();
    exit(2);
}

void limit_stop() {
    abort();
}
