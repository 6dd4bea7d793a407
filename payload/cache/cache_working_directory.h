// A cached start's extraction: the whole payload into a working directory
// beside the final one, the record last.
#pragma once

// Makes `working_dir` (see make_working_path) beside `final_dir` at the
// first entry, so that a payload failing before it leaves nothing, and
// holds it as target_dir_handle (see create_target_directory), with
// target_dir its final path. False for an archive without entries, which
// has nothing to cache, and, elevated, for a final directory on a volume
// that keeps no permissions, which must not be cached.
bool extract_into_working_directory(const wchar_t* final_dir, wchar_t* working_dir);
