#include "launcher/command_line_split.h"

#include "launcher/report.h"

#include <wchar.h>

static wchar_t split_text[SPLIT_TEXT_CAPACITY + 1];
static wchar_t* split_arguments[SPLIT_ARGUMENTS_CAPACITY + 1];

static bool is_blank(wchar_t c) {
    return c == L' ' || c == L'\t';
}

// The program name is a file name: no escapes, quotes only around it.
static const wchar_t* copy_program_name(const wchar_t* line, wchar_t** out) {
    wchar_t* next = *out;
    if (*line == L'"') {
        for (line++; *line != L'\0' && *line != L'"'; line++) *next++ = *line;
        if (*line == L'"') line++;
    } else {
        for (; *line != L'\0' && !is_blank(*line); line++) *next++ = *line;
    }
    *next++ = L'\0';
    *out = next;
    return line;
}

// 2n backslashes before a double quote stand for n and the quote opens or
// closes a quoted part; 2n+1 stand for n and a literal quote. Inside a
// quoted part, a run of quotes gives one literal quote for every third.
static void copy_arguments(const wchar_t* line, wchar_t* out, int* count) {
    int quotes = 0;
    size_t backslashes = 0;
    while (*line != L'\0') {
        if (is_blank(*line) && quotes == 0) {
            *out++ = L'\0';
            while (is_blank(*line)) line++;
            if (*line != L'\0') split_arguments[(*count)++] = out;
            backslashes = 0;
        } else if (*line == L'\\') {
            *out++ = *line++;
            backslashes++;
        } else if (*line == L'"') {
            if (backslashes % 2 == 0) {
                out -= backslashes / 2;
                quotes++;
            } else {
                out -= backslashes / 2 + 1;
                *out++ = L'"';
            }
            line++;
            backslashes = 0;
            for (; *line == L'"'; line++) {
                if (++quotes == 3) {
                    *out++ = L'"';
                    quotes = 0;
                }
            }
            if (quotes == 2) quotes = 0;
        } else {
            *out++ = *line++;
            backslashes = 0;
        }
    }
    *out = L'\0';
}

wchar_t** split_command_line(const wchar_t* line, int* count) {
    // Every argument but the last ends where a blank or a quote was: the
    // arguments never take more room than the line and one terminator.
    if (wcslen(line) >= SPLIT_TEXT_CAPACITY) limit_stop();
    wchar_t* out = split_text;
    *count = 0;
    split_arguments[(*count)++] = out;
    line = copy_program_name(line, &out);
    while (is_blank(*line)) line++;
    if (*line != L'\0') {
        split_arguments[(*count)++] = out;
        copy_arguments(line, out, count);
    }
    split_arguments[*count] = nullptr;
    return split_arguments;
}
