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
// becomes the directory's final path (see adopt_final_path). Elevated, a
// target_dir whose folder lies on a volume that keeps no permissions
// (volume_keeps_permissions) is made instead as
// %SystemRoot%\Temp\onefile-elevated\onefile_<pid>_..., in a folder made
// and judged as Administrators' alone; when that folder is not theirs alone
// the run ends with a report.
void create_target_directory();

// The same for a cached start's working directory, which must lie beside
// its final directory: elevated, a volume that keeps no permissions ends
// the run with a report (cache_working_directory.cpp checks the volume
// before it starts, so only a folder swapped meanwhile gets here).
void create_working_directory();

// Makes the folders above a cached start's working directory (target_dir)
// and holds the one that receives it, before anything is read: below the
// machine policy's folder, and for an elevated start below the folder its
// template begins with, one at a time and each judged (make_folders_below).
// False when one of them may not be used: the start then runs from a
// per-run directory instead. create_working_directory takes the held folder.
bool prepare_working_folder();

// Sets target_dir to the path of what `directory` holds with every link
// resolved, without the \\?\ prefix. Ends the process when it cannot be had.
void adopt_final_path(HANDLE directory);

// The descriptor create_target_directory hands to CreateDirectoryW.
SECURITY_DESCRIPTOR* target_directory_descriptor();
