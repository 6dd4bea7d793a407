#include "launcher/report.h"

#include <windows.h>
#include <stdio.h>
#include <stdlib.h>

void fatal_error(const char* message) {
    puts(message);
    exit(2);
}

void fatal_expand_error(const wchar_t* spec) {
    fprintf(stderr, "Error, couldn't runtime expand spec '%ls'.\n", spec);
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
    fprintf(stderr, "%s ([Error %ld] %s)\n", message, static_cast<long>(static_cast<int>(code)), shown);
    exit(2);
}

void limit_stop() {
    abort();
}
