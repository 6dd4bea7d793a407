// Creating the directories that extracted files need.
#pragma once

enum { DIR_REGISTRY_CAPACITY = 1024 };

// Makes the directory `path` exist. True when it exists afterwards (or is a
// drive); directories met before are answered from a registry without
// touching the disk.
bool ensure_dir(const wchar_t* path);

// Makes the directory that contains `path` exist, creating missing
// ancestors from the top down.
void ensure_dir_tree(const wchar_t* path);
