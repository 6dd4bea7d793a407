// Old versions of a cached application: a template with {VERSION} names a
// directory of its own for each version, side by side in one folder, and
// onefile build --keep-versions N keeps only the N most recently used.
#pragma once

#include <stdint.h>
#include <windows.h>


// After the directory held as `installed` took its final name (target_dir
// holding its final path): removes the launcher's other directories of the
// same template beside it, all but the build_keep_versions - 1 most recently
// used. Never one that a run holds (it shares no deletion), never one without
// the launcher's record or of another template, each judged on the handle
// that removes it. Nothing when build_keep_versions is 0 (keep all).
void prune_cached_versions(HANDLE installed);
