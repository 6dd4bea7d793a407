/*
 * Moves TMP and TEMP to a scratch folder and back; the old folder is read first, because
 * temp_folder follows the variables once they change.
 */
#include "tests/support/private_temp.h"

#include "tests/support/process_runner.h"

#include <windows.h>

void use_temp_folder(const std::wstring& folder) {
    SetEnvironmentVariableW(L"TMP", folder.c_str());
    SetEnvironmentVariableW(L"TEMP", folder.c_str());
}

private_temp enter_private_temp() {
    private_temp temp;
    temp.shared = temp_folder();
    temp.own = make_scratch_directory(L"temp");
    use_temp_folder(temp.own);
    return temp;
}

void leave_private_temp(const private_temp& temp) {
    use_temp_folder(temp.shared);
    remove_tree(temp.own);
}
