// Linked into the extraction-place tests' launcher image only: before the
// launcher's first step, the faults that ONEFILE_TEST_FAULTS names (separated
// by commas, as inject_system_call_fault takes them) replace the system calls
// in the image's own import table. The child inherits the variable, so both
// roles meet the same system. Wine runs every process elevated: this is how
// a packed executable's start is seen unelevated, on a FAT stick or a share.
#include "tests/support/system_call_faults.h"

#include <windows.h>

#include <string>

static bool inject_named_faults() {
    wchar_t names[256];
    const DWORD length = GetEnvironmentVariableW(L"ONEFILE_TEST_FAULTS", names, 256);
    if (length == 0 || length >= 256) return false;
    std::wstring list(names, length);
    for (size_t start = 0; start <= list.size();) {
        size_t end = list.find(L',', start);
        if (end == std::wstring::npos) end = list.size();
        // A fault that cannot be set ends the start before it runs, so that no
        // test passes on the real system's answer.
        if (!inject_system_call_fault(list.substr(start, end - start))) ExitProcess(99);
        start = end + 1;
    }
    return true;
}

static const bool injected = inject_named_faults();
