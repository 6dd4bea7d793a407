// Faults of system calls that a test cannot provoke from outside: a write
// that reports less than it was given, a close that fails, a suspended
// thread that cannot be resumed. Each replaces the function in this
// executable's own import table, so the launcher's code, linked into it,
// meets the fault exactly where it calls the system.
#pragma once

#include <string>

// "partial-write": writes to disk files take half of what they are given
// (at least one byte) and report that; "empty-write": they write nothing and
// report success; "close": closing a disk file (not a directory) closes it,
// then reports ERROR_DISK_FULL; "resume": ResumeThread fails with
// ERROR_ACCESS_DENIED and leaves the thread suspended; "create-process":
// CreateProcessW fails with ERROR_NOT_ENOUGH_QUOTA; "elevated" and
// "unelevated": the token's elevation reads as that; "fat-volume": what
// lies outside the Windows folder reads as on FAT32, keeping no ACLs;
// "remote-volume": what lies outside it reads as on a remote device (a share);
// "nameless-file": GetFinalPathNameByHandleW cannot name a file (a folder
// keeps its answer), answering when ONEFILE_TEST_NAMELESS_GATE's file exists. False for another name or when the import is not found.
bool inject_system_call_fault(const std::wstring& fault);
