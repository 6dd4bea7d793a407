// The cached mode: a target directory named by a template without {PID},
// {TIME_US}, {RANDOM} or {TIME}, extracted once and used by later runs.
#pragma once

enum cached_outcome {
    // target_dir is the final directory, holding this payload's files (used
    // as it was, or extracted or replaced now); it outlives the run.
    CACHED_READY,
    // The final directory is in use by a run of another build: target_dir is
    // a fresh working directory beside it, this run's alone, to be removed
    // at its end like a per-run directory.
    CACHED_PER_RUN,
    // The final directory cannot be trusted, or no lock could be had within
    // a minute: nothing was written, the run goes on in a per-run directory.
    CACHED_FALLBACK,
};

// Parent role, with target_dir holding the final directory's full path.
// Simultaneous first starts extract once: a named mutex derived from the
// final path lets one of them work while the others wait (elevated, only a
// mutex that Administrators own is waited for). A new extraction
// goes to a working directory beside the final one (same volume, protected
// DACL, named like a per-run directory so that the sweep finds it after a
// killed start) and gets the final name, in one rename, only once its files
// and last the record are written. The directory chosen stays open in this
// process, without delete sharing, until the process ends: nobody can
// rename or replace it under the child.
cached_outcome prepare_cached_directory();

// The cached directory this run uses (CACHED_READY), held open until the
// process ends; null when there is none.
void* cached_directory_handle();
