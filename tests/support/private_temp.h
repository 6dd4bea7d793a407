// A temporary folder of the test's own: launchers inherit TMP and TEMP, so
// tests running side by side cannot see each other's directories, and each
// test can check that it left its folder as it found it.
#pragma once

#include <string>

struct private_temp {
    std::wstring shared;  // the folder TMP and TEMP named before
    std::wstring own;
};

// Points TMP and TEMP at `folder`.
void use_temp_folder(const std::wstring& folder);

// Makes a scratch folder and points TMP and TEMP at it.
private_temp enter_private_temp();

// Points TMP and TEMP back at the shared folder and removes the own one.
void leave_private_temp(const private_temp& temp);
