// The launcher's entry point. One executable plays two roles: the parent
// extracts the payload into a fresh directory, runs itself again as the child
// and removes the directory afterwards; the child loads the application DLL
// from that directory and hands it the run. A packed program needs no child:
// the parent starts the program itself. In the cached mode a whole directory
// needs no removal, and the parent runs a DLL application itself.

#include "launcher/bounded_text.h"
#include "launcher/child_launch.h"
#include "launcher/dll_handoff.h"
#include "launcher/extraction_progress.h"
#include "launcher/own_process_run.h"
#include "launcher/program_launch.h"
#include "launcher/report.h"
#include "launcher/run_state.h"
#include "payload/cache/shared_cache_check.h"
#include "paths/environment.h"
#include "paths/executable_hold.h"
#include "paths/parent_identity.h"
#include "paths/path_spec.h"
#include "paths/spec_scanner.h"
#include "payload/build_data.h"
#include "payload/cache/cached_directory.h"
#include "payload/extraction.h"
#include "payload/payload_stream.h"
#include "payload/target_directory.h"
#include "shutdown/cleanup.h"
#include "shutdown/leftover_sweep.h"

#include <windows.h>
#include <stdlib.h>

// Asks the runtime's start-up to expand unquoted * and ? in the arguments.
extern "C" {
int _dowildcard = -1;
}

enum role { PARENT, CHILD };

// Child only when ZORBEL_ONEFILE_PARENT names a live process running this
// very executable and that process handed this one a handle to itself; a
// variable merely inherited from elsewhere, or forged, makes this run the
// parent. A process that the named parent started itself and handed its
// handle, but that fails the check, must not become a parent: it would
// start another child failing the same way, and so on without end.
static role decide_role() {
    const wchar_t* parent = env_get("ZORBEL_ONEFILE_PARENT");
    if (parent == nullptr) return PARENT;
    if (verify_parent_process(parent)) return CHILD;
    if (started_by_named_process(parent)) {
        fatal_error("Error, couldn't confirm that the process which started this one runs the same launcher.");
    }
    return PARENT;
}

// The full path is taken before the expansion's result is looked at, so a
// failed expansion whose remains the system rejects ends without a message.
static void find_target_directory(const wchar_t* spec) {
    const bool expanded = expand_path_spec(target_dir, spec, TARGET_DIR_CAPACITY);
    wchar_t full_path[TARGET_DIR_CAPACITY];
    DWORD length = GetFullPathNameW(target_dir, TARGET_DIR_CAPACITY, full_path, nullptr /* lpFilePart */);
    if (length == 0 || length >= TARGET_DIR_CAPACITY) limit_stop();
    text_copy(target_dir, TARGET_DIR_CAPACITY, full_path);
    if (!expanded) fatal_expand_error(spec);
}

// The parent decides where the run happens (in the cached mode the cached
// directory or a per-run one) and tells its child the directory's final
// path, which no link can redirect while the parent holds it.
static void find_child_target_directory() {
    const wchar_t* chosen = env_get(target_variable);
    if (chosen == nullptr) return find_target_directory(build_target_spec);
    text_copy(target_dir, TARGET_DIR_CAPACITY, chosen);
}

static void register_console_handler() {
    if (!SetConsoleCtrlHandler(console_ctrl_handler, TRUE /* Add */)) {
        fatal_error("Error, failed to register signal handler.");
    }
}

// Child role of a packed program: a relaunch of this executable by the
// program joins the run and starts the program again from the parent's
// directory, waiting for it as the parent waits. It owns no directory, so
// its console handler only gives the program its grace.
static int run_program_again() {
    register_console_handler();
    launch_program();
    return static_cast<int>(run_exit_code(wait_for_child()));
}

// Child: hands over to the first entry that its proven parent names. It
// reads nothing of its own file's payload: its parent no longer holds the
// file, and nobody has proved its bytes since.
static int run_application(int argc, wchar_t** wargv) {
    const wchar_t* name = env_get(first_entry_variable);
    if (name == nullptr) fatal_error("Error, attached data holds no application DLL.");
    text_copy(first_entry_name, FIRST_ENTRY_NAME_CAPACITY, name);
    place_first_entry();
    if (application_is_program()) return run_program_again();
    check_child_part();
    return hand_off_to_application(argc, wargv);
}

static bool took_target_directory = false;

// Parent, at the first entry: only now is the directory made, so that a
// payload that fails before its first file leaves nothing behind. It is
// the parent's from here on; only then may a console event remove it.
static void take_target_directory() {
    create_target_directory();
    cleanup_enabled = true;
    took_target_directory = true;
}

// Parent, per-run mode: a fresh directory that the run removes at its end,
// made at the first entry.
static void extract_per_run() {
    // A cached start that falls back here may have read a name already.
    first_entry_name[0] = L'\0';
    payload_open();
    for (bool first = true;; first = false) {
        payload_read_name();
        if (entry_name[0] == L'\0') break;
        build_entry_path();
        if (first) {
            text_copy(first_entry_name, FIRST_ENTRY_NAME_CAPACITY, entry_name);
            take_target_directory();
        }
        extract_entry();
    }
    close_extracted_payload();
}

// Parent, cached mode: the cached directory when it can be used, else a
// per-run directory as in the per-run mode.
static void prepare_cached_run() {
    if (prepare_cached_directory() == CACHED_FALLBACK) {
        find_target_directory(built_in_spec);
        extract_per_run();
    }
}

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    const int argc = __argc;
    wchar_t** const wargv = __wargv;

    search_system_folder_only();
    const role run_role = decide_role();
    const bool cached = !spec_is_per_run(build_target_spec);
    if (run_role == CHILD) {
        find_child_target_directory();
        return run_application(argc, wargv);
    }
    hold_own_executable();
    progress_start();
    clear_inherited_generated_values();
    publish_parent_id();
    find_target_directory(build_target_spec);
    register_console_handler();
    if (cached) {
        prepare_cached_run();
    } else {
        extract_per_run();
    }
    env_set(target_variable, target_dir);
    progress_finish();
    // Below the directory's final path, whichever way the run came by it.
    if (first_entry_name[0] == L'\0') {
        fatal_error(application_is_program() ? "Error, attached data holds no application program."
                                             : "Error, attached data holds no application DLL.");
    }
    place_first_entry();
    if (runs_in_own_process(cached)) return run_in_own_process(argc, wargv);
    if (application_is_program()) {
        publish_child_variables();
        // A relaunch of this executable by the program proves its parent
        // through this inherited handle, and so joins the run; so does a
        // relaunch of that relaunch, which passes the same handle on.
        publish_parent_handle();
        launch_program();
    } else {
        launch_child();
    }
    // Killed runs' directories beside ours go while the child starts:
    // nothing waits on them.
    if (took_target_directory) sweep_leftovers();
    const unsigned long exit_code = wait_for_child();
    cleanup_target_when_unused();
    return static_cast<int>(run_exit_code(exit_code));
}
