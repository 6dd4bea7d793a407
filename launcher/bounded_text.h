// Every write into a fixed-capacity wide buffer goes through these helpers.
// Capacities count characters, terminator included; a write that would not
// fit is a limit stop.
#pragma once

#include <stddef.h>

// Length of `text`, which must be terminated within `capacity` characters.
size_t text_length_within(const wchar_t* text, size_t capacity);

void text_copy(wchar_t* buffer, size_t capacity, const wchar_t* text);
void text_append(wchar_t* buffer, size_t capacity, const wchar_t* text);
void text_append_char(wchar_t* buffer, size_t capacity, wchar_t character);

// Appends `count` characters at `*length` (the buffer's current length, kept
// by the caller so that long texts are not rescanned) and advances it.
void text_append_counted(wchar_t* buffer, size_t capacity, size_t* length, const wchar_t* text, size_t count);

// One narrow character converted on its own; anything but exactly one wide
// character is a limit stop.
wchar_t widen_char(char character);

// A narrow text widened one character at a time into `buffer`.
void widen_text(wchar_t* buffer, size_t capacity, const char* text);
