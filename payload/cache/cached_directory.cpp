#include "payload/cache/cached_directory.h"

#include "launcher/bounded_text.h"
#include "launcher/program_launch.h"
#include "launcher/run_state.h"
#include "payload/cache/shared_cache_check.h"
#include "payload/cache/cache_lock.h"
#include "payload/cache/cache_paths.h"
#include "payload/cache/cache_record_file.h"
#include "payload/cache/cache_swap.h"
#include "payload/cache/cache_versions.h"
#include "payload/cache/cache_working_directory.h"
#include "payload/directory_trust.h"
#include "payload/target_directory.h"
#include "shutdown/leftover_sweep.h"

#include <windows.h>

static wchar_t final_dir[CACHE_PATH_CAPACITY];
static wchar_t working_dir[CACHE_PATH_CAPACITY];
// The final directory this run uses, open until the process ends.
static HANDLE held_directory = INVALID_HANDLE_VALUE;

static cached_outcome extract_and_install(bool replace) {
    if (!extract_into_working_directory(final_dir, working_dir)) return CACHED_FALLBACK;
    const cached_outcome outcome = install_working_directory(final_dir, working_dir, replace, &held_directory);
    // A per-run directory is this run's to remove at its end.
    if (outcome == CACHED_PER_RUN) cleanup_enabled = true;
    if (outcome == CACHED_READY) prune_cached_versions(held_directory);
    return outcome;
}

enum final_state { FINAL_MISSING, FINAL_USABLE, FINAL_STALE, FINAL_UNTRUSTED };

// Opens the final directory for the run and judges it. On FINAL_USABLE
// the handle is kept in held_directory.
static final_state examine_final_directory() {
    HANDLE directory = open_cache_directory(final_dir, cache_held_access);
    if (directory == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? FINAL_MISSING : FINAL_UNTRUSTED;
    }
    if (!directory_is_trusted(directory, final_dir)) {
        CloseHandle(directory);
        return FINAL_UNTRUSTED;
    }
    // The child loads below the path no link can redirect.
    adopt_final_path(directory);
    // A packed program is started by the parent itself, which checks alone.
    const bool matches = cache_record_read_first_name(directory) &&
                         (application_is_program() ? cache_record_matches(directory) : cache_matches_with_child(directory));
    if (!matches) {
        CloseHandle(directory);
        return FINAL_STALE;
    }
    held_directory = directory;
    cache_record_mark_used(directory);
    // Working directories of killed starts, beside the final directory,
    // owned as the system made ours.
    sweep_leftovers_owned_as(directory);
    return FINAL_USABLE;
}

cached_outcome prepare_cached_directory() {
    text_copy(final_dir, CACHE_PATH_CAPACITY, target_dir);
    bool usable = false;
    HANDLE lock = acquire_cache_lock(final_dir, &usable);
    if (!usable) return CACHED_FALLBACK;
    cached_outcome outcome = CACHED_FALLBACK;
    switch (examine_final_directory()) {
    case FINAL_USABLE: outcome = CACHED_READY; break;
    case FINAL_MISSING: outcome = extract_and_install(false); break;
    case FINAL_STALE: outcome = extract_and_install(true); break;
    case FINAL_UNTRUSTED: outcome = CACHED_FALLBACK; break;
    }
    release_cache_lock(lock);
    return outcome;
}

void* cached_directory_handle() { return held_directory == INVALID_HANDLE_VALUE ? nullptr : held_directory; }
