// The example project's console tool, packed as a program: prints the text
// packed beside it (found through its own path, as any program finds its
// files) and its arguments, and exits with their number.
#include <stdio.h>
#include <string.h>
#include <windows.h>

int main(int argc, char** argv) {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    char* folder_end = length > 0 ? strrchr(path, '\\') : nullptr;
    if (folder_end != nullptr) strcpy(folder_end, "\\texts\\message.txt");
    FILE* message = folder_end != nullptr ? fopen(path, "r") : nullptr;
    char text[256] = "(no message)";
    if (message != nullptr) {
        if (fgets(text, sizeof text, message) == nullptr) strcpy(text, "(empty message)");
        fclose(message);
    }
    text[strcspn(text, "\r\n")] = '\0';
    printf("%s\n", text);
    for (int i = 1; i < argc; i++) printf("argument=%s\n", argv[i]);
    return argc - 1;
}
