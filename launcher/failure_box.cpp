#include "launcher/failure_box.h"

#include "launcher/system_library.h"

#include <windows.h>

typedef int(WINAPI* message_box_function)(HWND, LPCWSTR, LPCWSTR, UINT);

// user32 is loaded here, on the way out of a failed run: a launcher that
// starts normally never pays for loading it.
void show_failure_box(const wchar_t* title, const wchar_t* text) {
    message_box_function message_box = reinterpret_cast<message_box_function>(
        reinterpret_cast<void*>(system_library_function(L"user32.dll", "MessageBoxW")));
    if (message_box == nullptr) return;
    // No owner window: the box stands alone, in front, with the error icon.
    message_box(nullptr /* hWnd */, text, title, MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST);
}
