// The sample application: a DLL that the launcher's child loads and runs.
// It shows what an application receives (arguments, its own path, the
// launcher's environment variables), reads a data file and calls into a
// plugin DLL packed beside it, and returns the exit code asked for with
// "--exit N". onefile/app.h declares run_code and finds the folders.

#include <onefile/app.h>

#include <windows.h>
#include <stdlib.h>
#include <wchar.h>

static void write_utf8(const wchar_t* text) {
    char buffer[8192];
    int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, sizeof buffer, nullptr, nullptr);
    if (length <= 1) return;
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), buffer, static_cast<DWORD>(length - 1), &written, nullptr);
}

static void write_line(const wchar_t* label, const wchar_t* value) {
    write_utf8(label);
    write_utf8(L"=[");
    write_utf8(value);
    write_utf8(L"]\r\n");
}

static void show_value(const wchar_t* name, const std::wstring& value) {
    write_line(name, value.empty() ? L"(unset)" : value.c_str());
}

static void show_data_file(const wchar_t* directory) {
    wchar_t path[4096];
    _snwprintf(path, 4096, L"%ls\\data\\greeting.txt", directory);
    path[4095] = L'\0';
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return write_line(L"data", L"(missing)");
    char content[1024] = {};
    DWORD read = 0;
    ReadFile(file, content, sizeof content - 1, &read, nullptr);
    CloseHandle(file);
    while (read > 0 && (content[read - 1] == '\n' || content[read - 1] == '\r')) content[--read] = '\0';
    wchar_t wide[1024] = {};
    MultiByteToWideChar(CP_UTF8, 0, content, -1, wide, 1024);
    write_line(L"data", wide);
}

typedef const wchar_t*(__stdcall* greet_function)();

// The plugin lives in a subdirectory, which the loader does not search, so
// it is loaded by its full path.
static void show_plugin(const wchar_t* directory) {
    wchar_t path[4096];
    _snwprintf(path, 4096, L"%ls\\plugins\\greeter.dll", directory);
    path[4095] = L'\0';
    HMODULE plugin = LoadLibraryExW(path, nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (plugin == nullptr) return write_line(L"plugin", L"(missing)");
    greet_function greet = reinterpret_cast<greet_function>(reinterpret_cast<void*>(GetProcAddress(plugin, "greet")));
    write_line(L"plugin", greet != nullptr ? greet() : L"(no greet)");
}

static int requested_exit_code(int argc, wchar_t** argv) {
    for (int i = 1; i + 1 < argc; i++) {
        if (wcscmp(argv[i], L"--exit") == 0) return _wtoi(argv[i + 1]);
    }
    return 0;
}

int ONEFILE_CALL run_code(int argc, wchar_t** argv, const wchar_t* dll_path) {
    wchar_t label[32];
    _snwprintf(label, 32, L"%d", argc);
    write_line(L"argc", label);
    for (int i = 0; i < argc; i++) {
        _snwprintf(label, 32, L"argv[%d]", i);
        write_line(label, argv[i]);
    }
    write_line(L"dll_path", dll_path);
    show_value(L"ZORBEL_ONEFILE_DIRECTORY", onefile::executable_folder());
    show_value(L"ZORBEL_ORIGINAL_ARGV0", onefile::program_name());
    wchar_t parent[32];
    show_value(L"ZORBEL_ONEFILE_PARENT", GetEnvironmentVariableW(L"ZORBEL_ONEFILE_PARENT", parent, 32) != 0 ? parent : L"");
    // The other packed files lie beside the DLL.
    const std::wstring directory = onefile::files_folder(dll_path);
    show_data_file(directory.c_str());
    show_plugin(directory.c_str());
    int exit_code = requested_exit_code(argc, argv);
    _snwprintf(label, 32, L"%d", exit_code);
    write_line(L"exit", label);
    return exit_code;
}
