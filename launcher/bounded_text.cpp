/*
 * Builds terminated wide text in fixed buffers. Copies, appends and widening all pass through
 * text_append_counted, whose single capacity check calls limit_stop instead of cutting a text
 * short.
 */
#include "launcher/bounded_text.h"

#include "launcher/report.h"

#include <stdlib.h>
#include <string.h>
#include <wchar.h>

size_t text_length_within(const wchar_t* text, size_t capacity) {
    for (size_t length = 0; length < capacity; length++) {
        if (text[length] == L'\0') return length;
    }
    limit_stop();
}

void text_append_counted(wchar_t* buffer, size_t capacity, size_t* length, const wchar_t* text, size_t count) {
    // The 1 keeps room for the terminator: at capacity 8 and length 5, two characters fit (5 + 2 +
    // 1 = 8), three do not.
    if (*length + count + 1 > capacity) limit_stop();
    memcpy(buffer + *length, text, count * sizeof(wchar_t));
    *length += count;
    buffer[*length] = L'\0';
}

void text_copy(wchar_t* buffer, size_t capacity, const wchar_t* text) {
    // Starting at 0 ignores the old contents, so the buffer need not be terminated beforehand.
    size_t length = 0;
    text_append_counted(buffer, capacity, &length, text, wcslen(text));
}

void text_append(wchar_t* buffer, size_t capacity, const wchar_t* text) {
    size_t length = text_length_within(buffer, capacity);
    text_append_counted(buffer, capacity, &length, text, wcslen(text));
}

void text_append_char(wchar_t* buffer, size_t capacity, wchar_t character) {
    size_t length = text_length_within(buffer, capacity);
    text_append_counted(buffer, capacity, &length, &character, 1);
}

wchar_t widen_char(char character) {
    const char source[2] = {character, '\0'};
    wchar_t wide[2] = {};
    // A null character converts to 0 wide characters, so it stops here too.
    if (mbstowcs(wide, source, 2) != 1) limit_stop();
    return wide[0];
}

void widen_text(wchar_t* buffer, size_t capacity, const char* text) {
    if (capacity == 0) limit_stop();
    // text_append_char scans for a terminator, so one must exist before the first append.
    buffer[0] = L'\0';
    for (const char* c = text; *c != '\0'; c++) {
        text_append_char(buffer, capacity, widen_char(*c));
    }
}
