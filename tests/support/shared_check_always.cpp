// Linked into the shared-check tests' launcher image only: every cached
// check is shared with the child, however small the record, so that a
// tree of a few files shows how the parent and its child split the check.
// ONEFILE_TEST_FAULT names a system call fault (system_call_faults.h) that
// the image meets from its first step, as a start the system refuses a
// second process does.
#include "payload/cache/shared_cache_check.h"
#include "tests/support/system_call_faults.h"

#include <windows.h>

static bool inject_named_fault() {
    wchar_t fault[64];
    const DWORD length = GetEnvironmentVariableW(L"ONEFILE_TEST_FAULT", fault, 64);
    return length > 0 && length < 64 && inject_system_call_fault(fault);
}

static const bool shared_always = (shared_check_min_record_bytes = 0, true);
static const bool fault_injected = inject_named_fault();
