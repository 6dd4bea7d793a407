#include "launcher/progress_window.h"

#include "launcher/bounded_text.h"
#include "launcher/system_library.h"

#include <windows.h>

// Client area, in pixels: the name above the bar, Cancel below it on the right.
enum {
    CLIENT_WIDTH = 360,
    CLIENT_HEIGHT = 118,
    MARGIN = 16,
    NAME_TOP = 14,
    NAME_HEIGHT = 20,
    BAR_TOP = 42,
    BAR_HEIGHT = 20,
    BUTTON_WIDTH = 84,
    BUTTON_HEIGHT = 26,
    BUTTON_TOP = 78,
    LABEL_CAPACITY = 4096 + 16,  // the executable's file name, when there is no product text
};

static const wchar_t window_class[] = L"onefile_progress";

// The window's functions, looked up when it is about to appear: a start that
// ends within half a second never loads the window libraries.
static struct {
    decltype(&RegisterClassExW) register_class;
    decltype(&CreateWindowExW) create_window;
    decltype(&DefWindowProcW) default_procedure;
    decltype(&DestroyWindow) destroy_window;
    decltype(&ShowWindow) show_window;
    decltype(&UpdateWindow) update_window;
    decltype(&PeekMessageW) peek_message;
    decltype(&TranslateMessage) translate_message;
    decltype(&DispatchMessageW) dispatch_message;
    decltype(&InvalidateRect) invalidate_rect;
    decltype(&BeginPaint) begin_paint;
    decltype(&EndPaint) end_paint;
    decltype(&FillRect) fill_rect;
    decltype(&FrameRect) frame_rect;
    decltype(&GetSysColorBrush) system_brush;
    decltype(&SendMessageW) send_message;
    decltype(&GetSystemMetrics) system_metrics;
    decltype(&AdjustWindowRectEx) adjust_window_rect;
    decltype(&LoadCursorW) load_cursor;
    decltype(&GetStockObject) stock_object;  // gdi32
} user32;

static HWND progress_window;
static unsigned bar_permille;
static bool cancel_requested;

template <typename function>
static bool look_up(function& slot, const wchar_t* library, const char* name) {
    slot = reinterpret_cast<function>(reinterpret_cast<void*>(system_library_function(library, name)));
    return slot != nullptr;
}

static bool load_window_functions() {
    const wchar_t* u = L"user32.dll";
    return look_up(user32.register_class, u, "RegisterClassExW") && look_up(user32.create_window, u, "CreateWindowExW") &&
           look_up(user32.default_procedure, u, "DefWindowProcW") && look_up(user32.destroy_window, u, "DestroyWindow") &&
           look_up(user32.show_window, u, "ShowWindow") && look_up(user32.update_window, u, "UpdateWindow") &&
           look_up(user32.peek_message, u, "PeekMessageW") && look_up(user32.translate_message, u, "TranslateMessage") &&
           look_up(user32.dispatch_message, u, "DispatchMessageW") && look_up(user32.invalidate_rect, u, "InvalidateRect") &&
           look_up(user32.begin_paint, u, "BeginPaint") && look_up(user32.end_paint, u, "EndPaint") &&
           look_up(user32.fill_rect, u, "FillRect") && look_up(user32.frame_rect, u, "FrameRect") &&
           look_up(user32.system_brush, u, "GetSysColorBrush") && look_up(user32.send_message, u, "SendMessageW") &&
           look_up(user32.system_metrics, u, "GetSystemMetrics") &&
           look_up(user32.adjust_window_rect, u, "AdjustWindowRectEx") && look_up(user32.load_cursor, u, "LoadCursorW") &&
           look_up(user32.stock_object, L"gdi32.dll", "GetStockObject");
}

static RECT bar_rect() {
    return RECT{MARGIN, BAR_TOP, CLIENT_WIDTH - MARGIN, BAR_TOP + BAR_HEIGHT};
}

// A plain bar: a frame, the part done in the selection colour, the rest in
// the window colour. Drawn here rather than by the common controls, which
// would be one more library to load at every long start.
static void paint_bar(HWND window) {
    PAINTSTRUCT paint;
    HDC context = user32.begin_paint(window, &paint);
    RECT frame = bar_rect();
    user32.frame_rect(context, &frame, user32.system_brush(COLOR_BTNSHADOW));
    RECT inside = {frame.left + 1, frame.top + 1, frame.right - 1, frame.bottom - 1};
    const LONG done_width = static_cast<LONG>((inside.right - inside.left) * static_cast<long long>(bar_permille) / 1000);
    RECT done = {inside.left, inside.top, inside.left + done_width, inside.bottom};
    RECT rest = {done.right, inside.top, inside.right, inside.bottom};
    user32.fill_rect(context, &done, user32.system_brush(COLOR_HIGHLIGHT));
    user32.fill_rect(context, &rest, user32.system_brush(COLOR_WINDOW));
    user32.end_paint(window, &paint);
}

// Closing the window asks for the same as Cancel; the run decides when to
// end (see extraction_progress.cpp), so the window is not destroyed here.
static LRESULT CALLBACK progress_window_procedure(HWND window, UINT message, WPARAM w_param, LPARAM l_param) {
    switch (message) {
    case WM_CLOSE:
        cancel_requested = true;
        return 0;
    case WM_COMMAND:
        if (LOWORD(w_param) == IDCANCEL) cancel_requested = true;
        return 0;
    case WM_PAINT:
        paint_bar(window);
        return 0;
    default:
        return user32.default_procedure(window, message, w_param, l_param);
    }
}

static bool register_window_class(HINSTANCE instance) {
    WNDCLASSEXW window = {};
    window.cbSize = sizeof window;
    window.lpfnWndProc = progress_window_procedure;
    window.hInstance = instance;
    window.hCursor = user32.load_cursor(nullptr /* hInstance: a system cursor */, IDC_ARROW);
    window.hbrBackground = user32.system_brush(COLOR_BTNFACE);
    window.lpszClassName = window_class;
    return user32.register_class(&window) != 0;
}

static HWND add_child(const wchar_t* kind, const wchar_t* text, DWORD style, RECT place, int id, HINSTANCE instance) {
    HWND child = user32.create_window(0 /* dwExStyle */, kind, text, WS_CHILD | WS_VISIBLE | style, place.left,
                                      place.top, place.right - place.left, place.bottom - place.top,
                                      progress_window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance,
                                      nullptr /* lpParam */);
    if (child != nullptr) {
        user32.send_message(child, WM_SETFONT, reinterpret_cast<WPARAM>(user32.stock_object(DEFAULT_GUI_FONT)),
                            FALSE /* redraw */);
    }
    return child;
}

// Centred on the primary screen, above other windows until it closes: the
// user has just started the program and waits for it.
static bool create_progress_window(HINSTANCE instance, const wchar_t* title) {
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    RECT outer = {0, 0, CLIENT_WIDTH, CLIENT_HEIGHT};
    user32.adjust_window_rect(&outer, style, FALSE /* bMenu */, 0 /* dwExStyle */);
    const int width = outer.right - outer.left;
    const int height = outer.bottom - outer.top;
    const int left = (user32.system_metrics(SM_CXSCREEN) - width) / 2;
    const int top = (user32.system_metrics(SM_CYSCREEN) - height) / 2;
    progress_window = user32.create_window(0 /* dwExStyle */, window_class, title, style, left, top, width, height,
                                           nullptr /* hWndParent */, nullptr /* hMenu */, instance,
                                           nullptr /* lpParam */);
    return progress_window != nullptr;
}

bool progress_window_open(const wchar_t* title, const wchar_t* name) {
    if (!load_window_functions()) return false;
    HINSTANCE instance = GetModuleHandleW(nullptr /* this executable */);
    if (!register_window_class(instance) || !create_progress_window(instance, title)) return false;
    static wchar_t label[LABEL_CAPACITY] = L"Starting ";
    text_append(label, LABEL_CAPACITY, name);
    text_append(label, LABEL_CAPACITY, L"\x2026");
    add_child(L"STATIC", label, SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS,
              RECT{MARGIN, NAME_TOP, CLIENT_WIDTH - MARGIN, NAME_TOP + NAME_HEIGHT}, 0, instance);
    add_child(L"BUTTON", L"Cancel", BS_PUSHBUTTON | WS_TABSTOP,
              RECT{CLIENT_WIDTH - MARGIN - BUTTON_WIDTH, BUTTON_TOP, CLIENT_WIDTH - MARGIN, BUTTON_TOP + BUTTON_HEIGHT},
              IDCANCEL, instance);
    user32.show_window(progress_window, SW_SHOWNORMAL);
    user32.update_window(progress_window);
    return true;
}

void progress_window_show(unsigned permille) {
    if (permille == bar_permille) return;
    bar_permille = permille;
    const RECT bar = bar_rect();
    user32.invalidate_rect(progress_window, &bar, FALSE /* bErase */);
}

bool progress_window_pump() {
    MSG message;
    while (user32.peek_message(&message, nullptr /* hWnd: every window of this thread */, 0, 0, PM_REMOVE)) {
        user32.translate_message(&message);
        user32.dispatch_message(&message);
    }
    return !cancel_requested;
}

void progress_window_close() {
    if (progress_window == nullptr) return;
    user32.destroy_window(progress_window);
    progress_window = nullptr;
}
