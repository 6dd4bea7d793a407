// Links to directories, as another process of the user may make them.
#pragma once

#include <string>

// A junction made through the system where it can; Wine 8.0 cannot store
// reparse points (FSCTL_SET_REPARSE_POINT gives ERROR_NOT_SUPPORTED) but shows
// a Unix symbolic link as one, so there the link is made by /bin/ln.
enum class link_kind { junction, unix_symlink, none };

// `unix_target` is the target relative to the link's folder, for /bin/ln.
link_kind make_junction(const std::wstring& link, const std::wstring& target, const std::wstring& unix_target);

// Points the link made by make_junction at the folder NAME beside it, as its
// owner may at any time: a junction is made anew, a Unix symbolic link
// replaced in place. False when the system does not show the new target.
bool repoint_link(const std::wstring& link, link_kind kind, const std::wstring& name);
