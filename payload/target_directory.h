// Creation of the top of the target directory, in the parent, before any
// entry is written.
#pragma once

#include <windows.h>

// Creates target_dir (and the missing folders above it) with a protected
// DACL: full access for the owner of this process's token, SYSTEM and
// Administrators, nothing inherited from the temporary folder. Everything
// extracted below inherits it. A target_dir that already exists is never
// used: that ends the run with a report, as does any failure to build the
// descriptor or create the directory. The directory is created and opened in
// one step, and the handle (target_dir_handle) is held until the clean-up:
// opened without delete sharing, so that no other process can rename or
// replace the directory while the run uses it by name.
void create_target_directory();

// The descriptor create_target_directory hands to CreateDirectoryW.
SECURITY_DESCRIPTOR* target_directory_descriptor();
