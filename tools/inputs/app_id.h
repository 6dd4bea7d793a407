// --app-id: the AppUserModelID a packed program's process gets, which
// Windows groups its taskbar buttons and pins under, stored in the build
// data for the launcher.
#pragma once

#include <string>

// Fails unless ID (UTF-8) is one Windows takes: 1 to 128 characters (UTF-16
// units), no spaces and no control characters.
void check_app_id(const std::string& id);
