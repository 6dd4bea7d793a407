// The launcher's side of the one name rule that onefile applies too: the
// reserved device names, every form Windows resolves to a device.
#include "payload/entry_name_check.h"

#include <gtest/gtest.h>

#include <string>

namespace {

entry_name_fault check(const std::wstring& name) {
    return check_entry_name(name.c_str(), name.size());
}

}  // namespace

TEST(EntryNameCheck, EveryPortNameIsADevice) {
    const wchar_t* const devices[] = {
        L"COM0",      L"com9",       L"LPT0",         L"lpt5.txt",         L"COM\u00b9",       L"com\u00b2.log",
        L"Lpt\u00b3", L"LPT\u00b9 .dat", L"sub\\COM\u00b3\\x", L"sub\\lpt0.tar.gz", L"CON",            L"nul.txt",
    };
    for (const wchar_t* name : devices) {
        EXPECT_EQ(check(name), ENTRY_NAME_DEVICE) << std::string(name, name + wcslen(name));
    }
}

// Near misses stay names: a longer stem, another superscript, no digit.
TEST(EntryNameCheck, NearMissesOfPortNamesAreKept) {
    const wchar_t* const names[] = {L"COM10", L"LPT\u00b9x", L"COM\u2074", L"COM\u2070.txt",
                                    L"LPT",   L"xCOM1",      L"COM\u00bd", L"sub\\LPT10\\COM"};
    for (const wchar_t* name : names) {
        EXPECT_EQ(check(name), ENTRY_NAME_SAFE) << std::string(name, name + wcslen(name));
    }
}
