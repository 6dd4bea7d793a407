// Whether the permissions the launcher puts on a directory mean anything on
// the volume that holds it.
#pragma once

#include <windows.h>

// True when what `handle` holds lies on a local volume that keeps access
// control lists (FILE_PERSISTENT_ACLS). A FAT or exFAT stick keeps none, and
// on a network or WebDAV path the server, not this machine, decides who may
// write: there another process of the user could rewrite a file between the
// parent's extraction and its load, whatever DACL the launcher asked for.
// Anything that cannot be read counts as such a volume.
bool volume_keeps_permissions(HANDLE handle);
