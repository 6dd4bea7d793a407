// The test programs' message box: instead of showing one, appends
// "<title>|<text>" and a line end, in UTF-8, to the file that
// ONEFILE_TEST_BOX_LOG names (nothing when it is unset). A test reads the file
// to see whether, and with what, a box was asked for.
#include "launcher/failure_box.h"

#include <windows.h>

static void append_utf8(HANDLE file, const wchar_t* text) {
    char bytes[32768];
    int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, sizeof bytes, nullptr, nullptr);
    DWORD written = 0;
    if (length > 1) WriteFile(file, bytes, static_cast<DWORD>(length - 1), &written, nullptr);
}

void show_failure_box(const wchar_t* title, const wchar_t* text) {
    wchar_t log[4096];
    DWORD length = GetEnvironmentVariableW(L"ONEFILE_TEST_BOX_LOG", log, 4096);
    if (length == 0 || length >= 4096) return;
    HANDLE file = CreateFileW(log, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    append_utf8(file, title);
    append_utf8(file, L"|");
    append_utf8(file, text);
    append_utf8(file, L"\n");
    CloseHandle(file);
}
