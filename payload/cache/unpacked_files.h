// What a program writes into its cached directory beside the files the
// launcher packed (its settings, its logs, a portable program's data) is
// the user's. A repair or an update replaces the directory whole: these
// files go into the new one first, never with the old one.
#pragma once

#include <windows.h>

// Moves every entry below the directory held as `old_dir` that its record
// does not list as packed (and not the record) to the same place below the
// directory held as `new_dir`, making the folders on its way there. A name
// the new directory already has keeps the new build's entry, and the old one
// goes with the old directory. Entries are moved as themselves (a link is
// never followed) and never copied. Without a readable record nothing counts
// as packed.
void carry_unpacked_files(HANDLE old_dir, HANDLE new_dir);
