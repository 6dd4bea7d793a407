// Runs one launcher operation per process so that the tests can watch what
// the operation writes to each stream and how the process ends.
//   launcher_probe fatal-error TEXT
//   launcher_probe system-error CODE TEXT
//   launcher_probe expand-error SPEC
//   launcher_probe limit-stop
//   launcher_probe path-error BEFORE PATH AFTER
//   launcher_probe [--failure-dialog] [--no-product] [--fault FAULT] OPERATION ...
//       as if built with onefile build --failure-dialog, and with an empty
//       product text; the box goes to the file ONEFILE_TEST_BOX_LOG names;
//       FAULT as inject_system_call_fault takes it
//   launcher_probe --program OPERATION ...     as if onefile had packed a program
//   launcher_probe launch                      starts the child as the parent
//       does (this same command line), prints "launched" and ends the child
//   launcher_probe expand SPEC CAPACITY        prints "<flag> [<output>]"
//   launcher_probe env-get NAME                prints the value or "(null)"
//   launcher_probe verify-parent VALUE         prints "child" or "parent"
//   launcher_probe exe-path                    prints both forms
//   launcher_probe sleep MILLISECONDS [EXIT_CODE [READY_EVENT]]
//       sets the named event READY_EVENT once running, then sleeps
//   launcher_probe started-by VALUE            prints "started" or "not started"
//   launcher_probe console-event TARGET ENABLED EVENT [CHILD_SLEEP_MS [unwaitable]]
//       sets target_dir and cleanup_enabled (ENABLED 0: no, 1: yes, and
//       TARGET is held as the parent holds its own directory, 2: yes, but
//       TARGET is not held: someone else's), optionally starts a child
//       probe that sleeps and exits 17 (unwaitable: child_process lacks the
//       right to wait for or end it), delivers EVENT to the console handler,
//       then prints the handler's result, whether TARGET remains, the exit
//       status the parent would return for a child that returned 0, and the
//       child's exit code
//   launcher_probe wait-unwaitable-child       starts a sleeping child probe,
//       prints its id, and waits for it through a handle that lacks the
//       right to wait
//   launcher_probe load-dll flags|altered DLL  loads DLL as the child would
//       (its folder as target_dir), prints "loaded" or "failed <error>"
//   launcher_probe extract PAYLOAD TARGET [SWAP_AFTER]
//       extracts like the parent, holding TARGET (made when missing); with
//       SWAP_AFTER, renames the folder that holds TARGET aside after that many
//       entries and makes a new folder of its name
//   launcher_probe read-entries PAYLOAD        reads names and data only
//   launcher_probe read-file FILE OFFSET LENGTH
//       reads names and data of the payload at OFFSET in FILE, as the launcher
//       reads a payload after its image's last section, and prints each
//       entry's FNV-1a hash too, then proves the payload whole as the parent
//       does; FILE must be (a copy of) this very program
//   launcher_probe hand-off DLL [ARG...]
//       hands the run to DLL as the child does (the DLL's folder as
//       target_dir) and prints the calling-convention check and the result
//   launcher_probe [--image-digest HEX] [--payload-identity-of FILE] ...
//       as if packed with that image digest, and with FILE as its payload
//   launcher_probe image-digest FILE PAYLOAD_START
//       prints the image digest of FILE as the launcher computes it for its
//       own layout, in hex
//   launcher_probe spawn SLEEP_MS STAY_MS      starts "launcher_probe sleep
//       SLEEP_MS" (a relaunch of this executable), then sleeps STAY_MS
//   launcher_probe relaunch-watch real|reused|earlier
//       plays the parent at the end of its run, with a relaunch of this
//       executable made by the recorded child (real), by a process that has
//       the recorded child's id but was made after the child ended (reused),
//       or before the child was made (earlier); prints "counted" or "not
//       counted"
//   launcher_probe create-target TARGET        creates TARGET as the parent
//       creates the top of its target directory
//   launcher_probe trusted PATH                prints "trusted" or "refused":
//       whether the cached mode would run from the directory PATH
//   launcher_probe descriptor                  prints the descriptor the
//       parent gives its target directory: "owner SID" (or "owner none"),
//       "protected" or "inheriting", then "SID MASK TYPE FLAGS" per entry
//   launcher_probe sweep TARGET REPEATS        creates TARGET as the parent
//       does, sweeps its folder REPEATS times, prints the mean time of one
//       sweep in microseconds, then removes TARGET

#include "launcher/bounded_text.h"
#include "launcher/child_launch.h"
#include "launcher/dll_handoff.h"
#include "launcher/report.h"
#include "launcher/run_state.h"
#include "paths/environment.h"
#include "paths/executable_hold.h"
#include "paths/exe_path.h"
#include "paths/parent_identity.h"
#include "paths/path_spec.h"
#include "payload/build_data.h"
#include "payload/directory_trust.h"
#include "payload/extraction.h"
#include "payload/payload_file.h"
#include "payload/payload_stream.h"
#include "payload/target_directory.h"
#include "shutdown/cleanup.h"
#include "tests/launcher/handoff_balance.h"
#include "shutdown/leftover_sweep.h"
#include "shutdown/relaunch_watch.h"
#include "shutdown/remove_tree.h"
#include "tests/support/process_runner.h"
#include "tests/support/system_call_faults.h"
#include "tools/archive/sha256.h"

#include <windows.h>
#include <sddl.h>
#include <tlhelp32.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

static std::string payload_file;

extern "C" unsigned char test_image_digest[IMAGE_DIGEST_SIZE];

static void say(const std::wstring& text) {
    std::string bytes = utf8(text + L"\n");
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

static std::string narrow(const wchar_t* text) {
    return utf8(text);
}

static void open_payload_file(const wchar_t* path) {
    payload_file = read_file(path);
    payload_open_bytes(reinterpret_cast<const unsigned char*>(payload_file.data()), payload_file.size());
}

// The folder that holds TARGET is renamed to FOLDER.moved and a new, empty
// folder takes its name, as another process of the user could do to any
// folder above the target directory.
static void swap_folder_above(const std::wstring& target) {
    const std::wstring folder = target.substr(0, target.rfind(L'\\'));
    const BOOL moved = MoveFileW(folder.c_str(), (folder + L".moved").c_str());
    say(moved ? L"folder moved" : L"folder held: " + std::to_wstring(GetLastError()));
    if (moved) CreateDirectoryW(folder.c_str(), nullptr);
}

// The folder that holds target_dir, held as the parent holds the folder it
// made its directory in.
static void hold_target_parent() {
    const std::wstring target = target_dir;
    const std::wstring folder = target.substr(0, target.rfind(L'\\'));
    target_parent_handle = CreateFileW(folder.c_str(), FILE_TRAVERSE | SYNCHRONIZE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (target_parent_handle == INVALID_HANDLE_VALUE) target_parent_handle = nullptr;
}

static int extract(int argc, wchar_t** argv) {
    text_copy(target_dir, TARGET_DIR_CAPACITY, argv[3]);
    // Held as the parent holds the directory it made (made here when missing).
    CreateDirectoryW(target_dir, nullptr /* lpSecurityAttributes */);
    target_dir_handle = CreateFileW(target_dir, FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (target_dir_handle == INVALID_HANDLE_VALUE) return 102;
    hold_target_parent();
    int swap_after = argc > 4 ? _wtoi(argv[4]) : -1;
    open_payload_file(argv[2]);
    cleanup_enabled = true;
    for (int extracted = 0;; extracted++) {
        if (extracted == swap_after) swap_folder_above(argv[3]);
        payload_read_name();
        if (entry_name[0] == L'\0') break;
        build_entry_path();
        extract_entry();
        say(L"extracted " + std::wstring(entry_path));
    }
    finish_extraction();
    payload_close();
    say(L"end");
    return 0;
}

// Reads the open payload's entries; with `hashes`, each line ends in the
// 64-bit FNV-1a hash of the entry's data.
static int read_open_entries(bool hashes) {
    for (;;) {
        payload_read_name();
        if (entry_name[0] == L'\0') break;
        const unsigned long long size = payload_read_size();
        static unsigned char chunk[32768];
        unsigned long long hash = 14695981039346656037ull;
        for (unsigned long long left = size; left > 0;) {
            uint32_t part = left < sizeof chunk ? static_cast<uint32_t>(left) : sizeof chunk;
            payload_read(chunk, part);
            for (uint32_t i = 0; i < part; i++) hash = (hash ^ chunk[i]) * 1099511628211ull;
            left -= part;
        }
        say(L"entry " + std::wstring(entry_name) + L" " + std::to_wstring(size) +
            (hashes ? L" " + std::to_wstring(hash) : L""));
    }
    say(L"end");
    return 0;
}

static int read_entries(wchar_t** argv) {
    open_payload_file(argv[2]);
    return read_open_entries(false);
}

static int read_file_entries(wchar_t** argv) {
    payload_open_file(argv[2], _wcstoui64(argv[3], nullptr, 10), _wcstoui64(argv[4], nullptr, 10));
    const int status = read_open_entries(true);
    // As the parent does before anything runs from what it read.
    if (!payload_is_whole()) fatal_swapped_executable();
    payload_close();
    return status;
}

static int console_event(int argc, wchar_t** argv) {
    text_copy(target_dir, TARGET_DIR_CAPACITY, argv[2]);
    const int enabled = _wtoi(argv[3]);
    cleanup_enabled = enabled != 0;
    DWORD error = 0;
    if (enabled == 1) {
        target_dir_handle = open_directory_for_removal(target_dir, &error);
        hold_target_parent();
    }
    HANDLE child = nullptr;
    if (argc > 5) {
        // The grace is counted from the event on: the child must be running
        // by then, however long its start takes (seconds under emulation).
        const std::wstring ready_name = L"onefile_probe_ready_" + std::to_wstring(GetCurrentProcessId());
        HANDLE ready = CreateEventW(nullptr, TRUE /* bManualReset */, FALSE /* bInitialState */, ready_name.c_str());
        started_process started = start_process(
            own_executable(), quoted(own_executable()) + L" sleep " + argv[5] + L" 17 " + ready_name);
        WaitForSingleObject(ready, 600000);
        CloseHandle(ready);
        child = started.handle;
        const bool unwaitable = argc > 6 && std::wstring(argv[6]) == L"unwaitable";
        DuplicateHandle(GetCurrentProcess(), child, GetCurrentProcess(), &child_process,
                        unwaitable ? PROCESS_QUERY_LIMITED_INFORMATION : 0, FALSE /* bInheritHandle */,
                        unwaitable ? 0 : DUPLICATE_SAME_ACCESS);
    }
    const BOOL handled = console_ctrl_handler(wcstoul(argv[4], nullptr, 10));
    say(L"result " + std::to_wstring(handled));
    say(GetFileAttributesW(target_dir) == INVALID_FILE_ATTRIBUTES ? L"target gone" : L"target remains");
    say(L"run exit " + std::to_wstring(run_exit_code(0)));
    if (child != nullptr) {
        WaitForSingleObject(child, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(child, &code);
        say(L"child exit " + std::to_wstring(code));
    }
    return 0;
}

// The main thread's wait, given a handle through which no wait can succeed.
static int wait_unwaitable_child() {
    started_process started = start_process(own_executable(), quoted(own_executable()) + L" sleep 60000");
    say(L"child " + std::to_wstring(started.id));
    DuplicateHandle(GetCurrentProcess(), started.handle, GetCurrentProcess(), &child_process,
                    PROCESS_QUERY_LIMITED_INFORMATION, FALSE /* bInheritHandle */, 0 /* dwOptions */);
    say(L"wait returned " + std::to_wstring(wait_for_child()));
    return 0;
}

static int load_dll(wchar_t** argv) {
    text_copy(first_entry_path, FIRST_ENTRY_PATH_CAPACITY, argv[3]);
    text_copy(target_dir, TARGET_DIR_CAPACITY, argv[3]);
    *wcsrchr(target_dir, L'\\') = L'\0';
    SetDllDirectoryW(L"");  // as the launcher's start does
    const dll_search search = std::wstring(argv[2]) == L"flags" ? DLL_SEARCH_FLAGS : DLL_ALTERED_SEARCH_PATH;
    say(load_application_dll(search) != nullptr ? L"loaded" : L"failed " + std::to_wstring(GetLastError()));
    return 0;
}

static int hand_off(int argc, wchar_t** argv) {
    text_copy(first_entry_path, FIRST_ENTRY_PATH_CAPACITY, argv[2]);
    text_copy(target_dir, TARGET_DIR_CAPACITY, argv[2]);
    *wcsrchr(target_dir, L'\\') = L'\0';
    const handoff_balance balance = checked_hand_off(argc, argv);
    if (!balance.checked) {
        say(L"unchecked result " + std::to_wstring(balance.result));
        return 0;
    }
    say(std::wstring(balance.stack_balanced ? L"stack balanced" : L"stack unbalanced") +
        (balance.registers_kept ? L", registers kept" : L", registers changed") + L", result " +
        std::to_wstring(balance.result));
    return 0;
}

static bool read_hex_digest(const wchar_t* hex) {
    if (wcslen(hex) != 2 * IMAGE_DIGEST_SIZE) return false;
    for (int i = 0; i < IMAGE_DIGEST_SIZE; i++) {
        const wchar_t pair[3] = {hex[2 * i], hex[2 * i + 1], L'\0'};
        test_image_digest[i] = static_cast<unsigned char>(wcstoul(pair, nullptr, 16));
    }
    return true;
}

static int image_digest(wchar_t** argv) {
    HANDLE file = CreateFileW(argv[2], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    unsigned char digest[IMAGE_DIGEST_SIZE];
    if (file == INVALID_HANDLE_VALUE || !file_image_digest(file, _wcstoui64(argv[3], nullptr, 10), digest)) return 1;
    CloseHandle(file);
    wchar_t hex[2 * IMAGE_DIGEST_SIZE + 1];
    for (int i = 0; i < IMAGE_DIGEST_SIZE; i++) swprintf(hex + 2 * i, 3, L"%02x", digest[i]);
    say(hex);
    return 0;
}

// The first process found whose recorded parent is PARENT, waited for up
// to a minute; 0 if none came.
static DWORD process_started_by(DWORD parent) {
    for (int attempt = 0; attempt < 6000; attempt++) {
        HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        PROCESSENTRY32W entry = {};
        entry.dwSize = sizeof entry;
        DWORD found = 0;
        for (BOOL more = Process32FirstW(snapshot, &entry); more && found == 0; more = Process32NextW(snapshot, &entry)) {
            if (entry.th32ParentProcessID == parent) found = entry.th32ProcessID;
        }
        CloseHandle(snapshot);
        if (found != 0) return found;
        Sleep(10);
    }
    return 0;
}

static unsigned long long time_of(HANDLE process, bool ended) {
    FILETIME created, exited, kernel, user;
    GetProcessTimes(process, &created, &exited, &kernel, &user);
    const FILETIME& time = ended ? exited : created;
    return (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// Records the ended process PROCESS as the child, under the id CHILD_ID.
static void record_child(started_process process, DWORD child_id) {
    WaitForSingleObject(process.handle, INFINITE);
    child_process_id = child_id;
    child_created = time_of(process.handle, false);
    child_ended = time_of(process.handle, true);
    CloseHandle(process.handle);
}

static int relaunch_watch(wchar_t** argv) {
    const std::wstring mode = argv[2];
    const std::wstring probe = own_executable();
    const std::wstring spawn = quoted(probe) + L" spawn 600000 ";
    started_process holder = {nullptr, 0};
    DWORD relaunch = 0;
    if (mode == L"real") {
        started_process child = start_process(probe, spawn + L"0");
        relaunch = process_started_by(child.id);
        record_child(child, child.id);
    } else if (mode == L"reused") {
        record_child(start_process(probe, quoted(probe) + L" sleep 0"), 0);
        holder = start_process(probe, spawn + L"600000");
        child_process_id = holder.id;
        relaunch = process_started_by(holder.id);
    } else {
        holder = start_process(probe, spawn + L"600000");
        relaunch = process_started_by(holder.id);
        // Made later than the relaunch, on a later tick of the clock: two
        // starts in one tick are created at the same time, which counts.
        Sleep(50);
        record_child(start_process(probe, quoted(probe) + L" sleep 0"), holder.id);
    }
    if (relaunch == 0) return 1;
    say(application_relaunch_running() ? L"counted" : L"not counted");
    HANDLE relaunched = OpenProcess(PROCESS_TERMINATE, FALSE, relaunch);
    TerminateProcess(relaunched, 0);
    CloseHandle(relaunched);
    if (holder.handle != nullptr) stop_process(holder);
    return 0;
}

static std::wstring sid_text(PSID sid) {
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) return L"<bad sid>";
    std::wstring result = text;
    LocalFree(text);
    return result;
}

static int print_descriptor() {
    SECURITY_DESCRIPTOR* descriptor = target_directory_descriptor();
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    GetSecurityDescriptorOwner(descriptor, &owner, &defaulted);
    say(L"owner " + (owner != nullptr ? sid_text(owner) : std::wstring(L"none")));
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    say((control & SE_DACL_PROTECTED) ? L"protected" : L"inheriting");
    BOOL present = FALSE;
    PACL dacl = nullptr;
    GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    for (DWORD i = 0; present && dacl != nullptr && i < dacl->AceCount; i++) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        GetAce(dacl, i, reinterpret_cast<void**>(&ace));
        wchar_t line[64];
        swprintf(line, 64, L" %lx %x %x", ace->Mask, ace->Header.AceType, ace->Header.AceFlags);
        say(sid_text(&ace->SidStart) + line);
    }
    return 0;
}

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 100;
    for (; argc > 2 && wcsncmp(argv[1], L"--", 2) == 0; argc--, argv++) {
        if (wcscmp(argv[1], L"--failure-dialog") == 0) build_flags |= BUILD_FLAG_FAILURE_DIALOG;
        if (wcscmp(argv[1], L"--program") == 0) build_flags |= BUILD_FLAG_PROGRAM;
        if (wcscmp(argv[1], L"--no-product") == 0) build_product = L"";
        if (wcscmp(argv[1], L"--payload-identity-of") == 0) {
            static sha256_state hash;
            const std::string bytes = read_file(argv[2]);
            sha256_add(hash, bytes.data(), bytes.size());
            static const std::array<unsigned char, 32> identity = sha256_finish(hash);
            build_payload_identity = identity.data();
            argc--, argv++;
        }
        if (wcscmp(argv[1], L"--image-digest") == 0) {
            if (!read_hex_digest(argv[2])) return 101;
            argc--, argv++;
        }
        if (wcscmp(argv[1], L"--fault") == 0) {
            if (!inject_system_call_fault(argv[2])) return 101;
            argc--, argv++;
        }
    }
    const std::wstring operation = argv[1];
    if (operation == L"fatal-error") fatal_error(narrow(argv[2]).c_str());
    if (operation == L"system-error") fatal_system_error(narrow(argv[3]).c_str(), wcstoul(argv[2], nullptr, 0));
    if (operation == L"expand-error") fatal_expand_error(argv[2]);
    if (operation == L"limit-stop") limit_stop();
    if (operation == L"path-error") fatal_path_error(narrow(argv[2]).c_str(), argv[3], narrow(argv[4]).c_str());
    if (operation == L"expand") {
        static wchar_t output[65536];
        bool expanded = expand_path_spec(output, argv[2], wcstoul(argv[3], nullptr, 10));
        say(std::to_wstring(expanded) + L" [" + output + L"]");
        return 0;
    }
    if (operation == L"expand-loads") {
        static wchar_t output[65536];
        const bool expanded = expand_path_spec(output, argv[2], 65536);
        const bool shell = GetModuleHandleW(L"shell32.dll") != nullptr;
        say(std::to_wstring(expanded) + L" [" + output + L"] shell32=" + std::to_wstring(shell));
        return 0;
    }
    if (operation == L"env-get") {
        const wchar_t* value = env_get(narrow(argv[2]).c_str());
        say(value != nullptr ? value : L"(null)");
        return 0;
    }
    if (operation == L"verify-parent") {
        say(verify_parent_process(argv[2]) ? L"child" : L"parent");
        return 0;
    }
    if (operation == L"started-by") {
        say(started_by_named_process(argv[2]) ? L"started" : L"not started");
        return 0;
    }
    if (operation == L"exe-path") {
        say(exe_path(true));
        say(exe_path(false));
        return 0;
    }
    if (operation == L"sleep") {
        if (argc > 4) {
            HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE /* bInheritHandle */, argv[4]);
            SetEvent(ready);
            CloseHandle(ready);
        }
        Sleep(wcstoul(argv[2], nullptr, 10));
        return argc > 3 ? _wtoi(argv[3]) : 0;
    }
    if (operation == L"console-event") return console_event(argc, argv);
    if (operation == L"extract") return extract(argc, argv);
    if (operation == L"read-entries") return read_entries(argv);
    if (operation == L"read-file") return read_file_entries(argv);
    if (operation == L"hand-off") return hand_off(argc, argv);
    if (operation == L"wait-unwaitable-child") return wait_unwaitable_child();
    if (operation == L"load-dll") return load_dll(argv);
    if (operation == L"image-digest") return image_digest(argv);
    if (operation == L"relaunch-watch") return relaunch_watch(argv);
    if (operation == L"spawn") {
        start_process(own_executable(), quoted(own_executable()) + L" sleep " + argv[2]);
        Sleep(wcstoul(argv[3], nullptr, 10));
        return 0;
    }
    if (operation == L"sweep") {
        text_copy(target_dir, TARGET_DIR_CAPACITY, argv[2]);
        create_target_directory();
        cleanup_enabled = true;
        const long repeats = wcstol(argv[3], nullptr, 10);
        LARGE_INTEGER frequency, start, end;
        QueryPerformanceFrequency(&frequency);
        QueryPerformanceCounter(&start);
        for (long i = 0; i < repeats; i++) sweep_leftovers();
        QueryPerformanceCounter(&end);
        say(std::to_wstring((end.QuadPart - start.QuadPart) * 1000000.0 / frequency.QuadPart / repeats) + L" us");
        cleanup_target();
        return 0;
    }
    if (operation == L"launch") {
        // The child is this very command line again; left suspended, it
        // never runs, and it is ended here once the launch has returned.
        // Started, as a parent's child is, from the file the parent holds.
        hold_own_executable();
        launch_child();
        say(L"launched");
        TerminateProcess(child_process, 0);
        return 0;
    }
    if (operation == L"descriptor") return print_descriptor();
    if (operation == L"trusted") {
        HANDLE directory = CreateFileW(argv[2], READ_CONTROL | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                       nullptr);
        say(directory != INVALID_HANDLE_VALUE && directory_is_trusted(directory, argv[2]) ? L"trusted" : L"refused");
        return 0;
    }
    if (operation == L"create-target") {
        text_copy(target_dir, TARGET_DIR_CAPACITY, argv[2]);
        create_target_directory();
        return 0;
    }
    return 100;
}
