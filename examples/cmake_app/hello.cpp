// The example project's application: greets with the text packed beside it
// in texts\message.txt, names the folders that onefile/app.h finds, and
// exits with the number of arguments it was given.
#include <onefile/app.h>

#include <windows.h>

#include <string>

static void write_utf8(const std::wstring& text) {
    char buffer[8192];
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, buffer, sizeof buffer, nullptr, nullptr);
    DWORD written = 0;
    if (length > 1) WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), buffer, static_cast<DWORD>(length - 1), &written, nullptr);
}

static std::string packed_message(const std::wstring& folder) {
    const std::wstring path = folder + L"\\texts\\message.txt";
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "(no message)";
    char content[1024];
    DWORD read = 0;
    ReadFile(file, content, sizeof content, &read, nullptr);
    CloseHandle(file);
    std::string text(content, read);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

int ONEFILE_CALL run_code(int argc, wchar_t** argv, const wchar_t* dll_path) {
    (void)argv;
    const std::wstring files = onefile::files_folder(dll_path);
    const std::string message = packed_message(files);
    write_utf8(std::wstring(message.begin(), message.end()) + L"\n");
    write_utf8(L"program=" + onefile::program_name() + L"\n");
    write_utf8(L"executable_folder=" + onefile::executable_folder() + L"\n");
    return argc - 1;
}
