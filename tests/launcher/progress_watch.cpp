// Starts a packed executable and watches for its progress window, as a user
// would see it, through the window system:
//   progress_watch EXE TEMP TITLE watch SIGNAL_FILE   reports the window, then
//                                    waits for SIGNAL_FILE (the screenshot is
//                                    taken meanwhile) and says whether the
//                                    window was still up
//   progress_watch EXE TEMP TITLE click|close     presses Cancel, or closes the window
// EXE runs with TEMP and TMP set to TEMP. Prints "label=value" lines: the
// window's facts, "exit=0x........" (the executable's status, whole), and
// whatever the executable and its application write on the way.
#include "tests/support/process_runner.h"

#include <windows.h>
#include <stdio.h>
#include <wchar.h>

static const wchar_t progress_class[] = L"onefile_progress";

static HANDLE start(const wchar_t* exe, const wchar_t* temp) {
    SetEnvironmentVariableW(L"TEMP", temp);
    SetEnvironmentVariableW(L"TMP", temp);
    wchar_t line[4096];
    _snwprintf(line, 4096, L"\"%ls\"", exe);
    line[4095] = L'\0';
    STARTUPINFOW startup = startup_with_own_standard_handles();
    PROCESS_INFORMATION info = {};
    if (!CreateProcessW(exe, line, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) {
        printf("start_error=%lu\n", GetLastError());
        exit(1);
    }
    CloseHandle(info.hThread);
    return info.hProcess;
}

// The window, once it is up; null when the executable ended without one.
static HWND wait_for_window(HANDLE process, const wchar_t* title) {
    for (int waited = 0; waited < 60000; waited += 10) {
        HWND window = FindWindowW(progress_class, title);
        if (window != nullptr && IsWindowVisible(window)) return window;
        if (WaitForSingleObject(process, 10) == WAIT_OBJECT_0) return nullptr;
    }
    return nullptr;
}

static void print_text(const char* label, const wchar_t* text) {
    char utf8[1024];
    WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, nullptr, nullptr);
    utf8[sizeof utf8 - 1] = '\0';
    printf("%s=%s\n", label, utf8);
}

// The title, the label with the application's name, the Cancel button, and
// where the client area is on the screen (for the screenshot's check).
static HWND report_window(HWND window) {
    wchar_t text[512];
    GetWindowTextW(window, text, 512);
    print_text("title", text);
    HWND label = FindWindowExW(window, nullptr, L"Static", nullptr);
    text[0] = L'\0';
    if (label != nullptr) GetWindowTextW(label, text, 512);
    print_text("label", text);
    HWND cancel = FindWindowExW(window, nullptr, L"Button", L"Cancel");
    printf("cancel_button=%s\n", cancel != nullptr ? "yes" : "no");
    RECT client;
    GetClientRect(window, &client);
    POINT origin = {0, 0};
    ClientToScreen(window, &origin);
    printf("client=%ld,%ld,%ld,%ld\n", origin.x, origin.y, client.right, client.bottom);
    RECT frame;
    GetWindowRect(window, &frame);
    printf("frame=%ld,%ld,%ld,%ld\n", frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top);
    const COLORREF bar = GetSysColor(COLOR_HIGHLIGHT);
    printf("bar_colour=%u,%u,%u\n", GetRValue(bar), GetGValue(bar), GetBValue(bar));
    fflush(stdout);
    return cancel;
}

int wmain(int argc, wchar_t** argv) {
    if (argc < 5) {
        fprintf(stderr, "usage: progress_watch EXE TEMP TITLE watch SIGNAL_FILE | click | close\n");
        return 2;
    }
    HANDLE process = start(argv[1], argv[2]);
    HWND window = wait_for_window(process, argv[3]);
    printf("window=%s\n", window != nullptr ? "up" : "none");
    fflush(stdout);
    if (window != nullptr) {
        HWND cancel = report_window(window);
        const wchar_t* action = argv[4];
        if (wcscmp(action, L"watch") == 0 && argc > 5) {
            while (GetFileAttributesW(argv[5]) == INVALID_FILE_ATTRIBUTES) Sleep(10);
            printf("still_up=%s\n", IsWindow(window) && IsWindowVisible(window) ? "yes" : "no");
        } else if (wcscmp(action, L"click") == 0 && cancel != nullptr) {
            DWORD_PTR result = 0;
            SendMessageTimeoutW(cancel, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 10000, &result);
        } else if (wcscmp(action, L"close") == 0) {
            PostMessageW(window, WM_CLOSE, 0, 0);
        }
        fflush(stdout);
    }
    WaitForSingleObject(process, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    printf("exit=0x%08lX\n", code);
    return 0;
}
