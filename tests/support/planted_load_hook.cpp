// Linked into one test launcher image only: right after the launcher's first
// step, a load by plain name such as the launcher's own libraries make, of a
// DLL that exists only where an attacker planted it (beside the executable)
// or where the test put it on purpose (System32).
#include "launcher/dll_handoff.h"

#include <windows.h>

static void load_by_plain_name() {
    HMODULE found = LoadLibraryW(L"onefile_planted.dll");
    if (found != nullptr) FreeLibrary(found);
}

static const bool hooked = (after_dll_search_restricted = load_by_plain_name, true);
