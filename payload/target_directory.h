// Creation of the top of the target directory, in the parent, before any
// entry is written.
#pragma once

#include <windows.h>

// Creates target_dir (and the missing folders above it) with a protected
// DACL: full access for the owner of this process's token (unelevated
// only), SYSTEM and Administrators, nothing inherited from the temporary
// folder; elevated, Administrators own it (see target_directory_descriptor). Everything
// extracted below inherits it. A target_dir that already exists is never
// used: that ends the run with a report, as does any failure to build the
// descriptor or create the directory. The directory is created and opened in
// one step, and the handle (target_dir_handle) is held until the clean-up:
// opened without delete sharing, so that no other process can rename or
// replace the directory while the run uses it by name. target_dir then
// becomes the directory's final path (see adopt_final_path).
void create_target_directory();

// Sets target_dir to the path of what `directory` holds with every link
// resolved, without the \\?\ prefix. Ends the process when it cannot be had.
void adopt_final_path(HANDLE directory);

// The descriptor create_target_directory hands to CreateDirectoryW.
SECURITY_DESCRIPTOR* target_directory_descriptor();
