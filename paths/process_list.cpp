#include "paths/process_list.h"

#include <winternl.h>
#include <stdint.h>

// Room for a few hundred processes with their threads; a longer list is
// read into memory of its size. Not through the toolhelp snapshot: under
// Wine (8.0) each step of its walk maps the snapshot anew, and reading a
// short list that way took 9 ms against 1 ms for this one call.
enum { LIST_CAPACITY = 1 << 20 };
alignas(8) static unsigned char short_list[LIST_CAPACITY];

static const NTSTATUS status_info_length_mismatch = static_cast<NTSTATUS>(0xC0000004);

static int copy_ids(const unsigned char* list, DWORD* process_ids, DWORD* parent_ids, int capacity) {
    int count = 0;
    for (const unsigned char* next = list; count < capacity;) {
        const SYSTEM_PROCESS_INFORMATION* process = reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(next);
        process_ids[count] = static_cast<DWORD>(reinterpret_cast<uintptr_t>(process->UniqueProcessId));
        parent_ids[count] = static_cast<DWORD>(reinterpret_cast<uintptr_t>(process->InheritedFromUniqueProcessId));
        count++;
        if (process->NextEntryOffset == 0) break;
        next += process->NextEntryOffset;
    }
    return count;
}

// The list grows between the call that sizes it and the next: a few tries.
static int read_long_list(ULONG needed, DWORD* process_ids, DWORD* parent_ids, int capacity) {
    for (int attempt = 0; attempt < 4; attempt++) {
        const ULONG size = needed + needed / 2;
        void* list = VirtualAlloc(nullptr /* lpAddress */, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
        if (list == nullptr) return 0;
        const NTSTATUS status = NtQuerySystemInformation(SystemProcessInformation, list, size, &needed);
        const int count = status >= 0 ? copy_ids(static_cast<unsigned char*>(list), process_ids, parent_ids, capacity) : 0;
        VirtualFree(list, 0 /* dwSize: the whole reservation */, MEM_RELEASE);
        if (status != status_info_length_mismatch) return count;
    }
    return 0;
}

int read_process_list(DWORD* process_ids, DWORD* parent_ids, int capacity) {
    ULONG needed = 0;
    const NTSTATUS status = NtQuerySystemInformation(SystemProcessInformation, short_list, LIST_CAPACITY, &needed);
    if (status >= 0) return copy_ids(short_list, process_ids, parent_ids, capacity);
    if (status != status_info_length_mismatch || needed == 0) return 0;
    return read_long_list(needed, process_ids, parent_ids, capacity);
}
