#include "launcher/own_process_run.h"

#include "launcher/dll_handoff.h"
#include "launcher/program_launch.h"
#include "launcher/run_state.h"
#include "paths/environment.h"
#include "paths/exe_path.h"
#include "paths/executable_hold.h"
#include "payload/cache/cached_directory.h"
#include "shutdown/cleanup.h"

#include <windows.h>

// A cached run removes nothing at its end: no parent needs to outlive the
// application, and a second process would cost its start and nothing else.
bool runs_in_own_process(bool cached) {
    return cached && !application_is_program() && cached_directory_handle() != nullptr && child_process_id == 0;
}

int run_in_own_process(int argc, wchar_t** wargv) {
    publish_child_variables();
    // No run to join: a relaunch by the application is a cached start of
    // its own, and must not take this process for its parent.
    env_set("ZORBEL_ONEFILE_PARENT", nullptr);
    // A child that only checked the directory is gone: what proved this
    // process to it goes too.
    withdraw_parent_handle();
    // Nothing to remove and no child to wait for: console events get the
    // application's handlers or the system's default, as in any process.
    SetConsoleCtrlHandler(console_ctrl_handler, FALSE /* Add */);
    // The record was proved through the held file's payload identity: the
    // application may replace the executable from here on.
    release_own_executable();
    // As the child gets it: the module path first, whatever was typed.
    fill_module_path();
    wargv[0] = module_path;
    return hand_off_to_application(argc, wargv);
}
