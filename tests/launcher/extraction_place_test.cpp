// Where a start extracts: the folder the machine policy names in place of
// {TEMP} and {CACHE_DIR} (each user's unelevated runs in a folder of their
// own inside it, elevated runs in the folder itself), the user's own
// ZORBEL_ONEFILE_TEMP (unelevated only; the policy wins), and an elevated
// start whose folder lies on a volume that keeps no permissions. The packed
// executables carry a launcher image whose elevation query and volume
// answers the test chooses (ONEFILE_TEST_FAULTS). The policy is the
// machine's: these tests run alone, and each removes it again.
#include "tests/support/directory_links.h"
#include "tests/support/launcher_runs.h"
#include "tests/support/own_token.h"
#include "tests/support/private_temp.h"
#include "tests/support/process_runner.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <sddl.h>

#include <string>

namespace {

const wchar_t policy_key[] = L"SOFTWARE\\Policies\\onefile";

std::wstring e2e(const wchar_t* exe) {
    return own_directory() + L"\\e2e\\" + exe;
}

// As an administrator sets it (reg add, group policy): in the 64-bit view.
void set_policy_value(DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, policy_key, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(key, L"ExtractionBase", 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(key);
}

void set_policy(const std::wstring& folder, DWORD type = REG_SZ) {
    set_policy_value(type, folder.c_str(), static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
}

void clear_policy() {
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, policy_key, KEY_WOW64_64KEY, 0);
}

const wchar_t machine_environment_key[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";

// A variable of the whole machine, as an administrator sets it (setx /m):
// empty VALUE removes it.
void set_machine_variable(const wchar_t* name, const std::wstring& value);

// Removes the machine variable NAME at the end of its scope, whatever the
// test's outcome: it would outlive the test run.
struct scoped_machine_variable {
    const wchar_t* name;
    ~scoped_machine_variable() { set_machine_variable(name, L""); }
};

void set_machine_variable(const wchar_t* name, const std::wstring& value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, machine_environment_key, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &key),
              ERROR_SUCCESS);
    if (value.empty()) {
        RegDeleteValueW(key, name);
    } else {
        EXPECT_EQ(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    }
    RegCloseKey(key);
}

std::wstring user_sid() {
    std::vector<unsigned char> user = own_token_information(TokenUser);
    wchar_t* text = nullptr;
    if (!user.empty()) ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &text);
    const std::wstring sid = text != nullptr ? text : L"<no SID>";
    LocalFree(text);
    return sid;
}

// Where an elevated start goes when its own folder keeps no permissions.
std::wstring administrators_folder() {
    wchar_t windows[MAX_PATH];
    GetSystemWindowsDirectoryW(windows, MAX_PATH);
    return std::wstring(windows) + L"\\Temp\\onefile-elevated";
}

// Paths as the file system compares them: the run reports its directory's
// final path, which spells the system's folders as they are stored.
std::string lower(std::string path) {
    for (char& c : path) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return path;
}

std::string folder_of(const std::string& path) {
    return path.substr(0, path.rfind('\\'));
}

// The folder that holds the run's own directory, and that directory's name.
std::string run_folder(const process_result& run) {
    return folder_of(folder_of(reported(run.out, "dll_path")));
}

std::string run_name(const process_result& run) {
    const std::string directory = folder_of(reported(run.out, "dll_path"));
    return directory.substr(directory.rfind('\\') + 1);
}

// `exe` started with the faults named (for example "unelevated",
// "elevated,fat-volume"), returning 3 when its application ran.
process_result start(const wchar_t* exe, const std::wstring& faults, environment_changes changes = {}) {
    changes.push_back({L"ONEFILE_TEST_FAULTS", faults});
    return run_process(e2e(exe), quoted(e2e(exe)) + L" --exit 3", changes);
}

class ExtractionPlace : public ::testing::Test {
protected:
    void SetUp() override {
        clear_policy();
        temp = enter_private_temp();
        ASSERT_EQ(temp_folder(), temp.own);
        base = make_scratch_directory(L"base");
    }
    void TearDown() override {
        clear_policy();
        EXPECT_EQ(onefile_directories().size(), 0u) << "a target directory was left behind";
        EXPECT_EQ(names_in(temp.own, L"placed").size(), 0u) << "a cached directory was made in the temporary folder";
        EXPECT_EQ(onefile_directories(administrators_folder()).size(), 0u);
        remove_tree(administrators_folder());
        leave_private_temp(temp);
    }
    private_temp temp;
    std::wstring base;
};

}  // namespace

// A per-run and a cached start ({TEMP} and {CACHE_DIR}) extract below the
// policy's folder: an elevated one in the folder itself, an unelevated one in
// the user's own folder inside it, which it makes; both leave no run's
// directory behind. A REG_EXPAND_SZ value is expanded.
TEST_F(ExtractionPlace, ThePolicysFolderTakesThePlaceOfTempAndCacheDir) {
    struct row {
        const wchar_t* elevation;
        DWORD type;
        std::wstring root;
    };
    const row rows[] = {{L"elevated", REG_SZ, base}, {L"unelevated", REG_EXPAND_SZ, base + L"\\" + user_sid()}};
    for (const row& r : rows) {
        SCOPED_TRACE(utf8(r.elevation));
        set_policy(r.type == REG_SZ ? base : L"%ONEFILE_TEST_PLACE%", r.type);
        const environment_changes place = {{L"ONEFILE_TEST_PLACE", base}};

        const process_result run = start(L"placed_run.exe", r.elevation, place);
        EXPECT_EQ(run.exit_code, 3u) << run.out << run.err;
        EXPECT_EQ(run_folder(run), utf8(r.root)) << run.out;
        EXPECT_EQ(run_name(run).rfind("onefile_", 0), 0u) << run.out;
        EXPECT_EQ(onefile_directories(r.root).size(), 0u);

        const process_result cached = start(L"placed_cached.exe", r.elevation, place);
        EXPECT_EQ(cached.exit_code, 3u) << cached.out << cached.err;
        EXPECT_EQ(reported(cached.out, "dll_path"), utf8(r.root + L"\\placed\\app\\watch_app.dll")) << cached.out;
        EXPECT_EQ(onefile_directories(r.root + L"\\placed").size(), 0u) << "a working directory was left behind";
        remove_tree(r.root + L"\\placed");
        // Elevated, no folder was made for the user.
        EXPECT_EQ(names_in(base, L"*").size(), r.root == base ? 0u : 1u);
    }
}

// A policy that cannot be followed ends the start with a line that names the
// folder and says why, status 2, before anything is extracted: it never falls
// back to %TEMP%, which it exists to avoid.
TEST_F(ExtractionPlace, APolicyThatCannotBeFollowedEndsTheStart) {
    const std::wstring open = make_scratch_directory(L"open");
    let_everyone_write(open);
    const DWORD number = 1;
    // The value holds up to 2047 characters and its terminator; one that is
    // stored without a terminator gets one, which must fit as well. Final
    // backslashes fill it up: the start drops them and names the folder.
    const std::wstring missing = base + L"\\missing";
    const std::wstring at_limit = missing + std::wstring(2047 - missing.size(), L'\\');
    const std::string missing_line =
        "Error, extraction folder '" + utf8(missing) + "' does not exist (the machine policy's ExtractionBase).";
    const std::string too_long = "Error, the machine policy's ExtractionBase is too long.";
    // Wine (8.0) leaves a machine variable that long out of the system's
    // environment: the variable names the folder, the value the rest.
    const std::wstring expands_to_limit = L"%ONEFILE_TEST_PLACE%" + at_limit.substr(base.size());
    struct row {
        const char* label;
        std::wstring value;
        DWORD type;
        std::string line;
        bool terminated = true;
    };
    const row rows[] = {
        {"2047 characters", at_limit, REG_SZ, missing_line},
        {"2048 characters", at_limit + L"\\", REG_SZ, too_long},
        {"2047 characters, unterminated", at_limit, REG_SZ, missing_line, false},
        {"2048 characters, unterminated", at_limit + L"\\", REG_SZ, too_long, false},
        {"2047 characters expanded", expands_to_limit, REG_EXPAND_SZ, missing_line},
        {"2048 characters expanded", expands_to_limit + L"\\", REG_EXPAND_SZ, too_long},
        {"missing", base + L"\\missing", REG_SZ,
         "Error, extraction folder '" + utf8(base) + "\\missing' does not exist (the machine policy's ExtractionBase)."},
        {"others may write", open, REG_SZ,
         "Error, extraction folder '" + utf8(open) +
             "' is a link, or accounts other than its owner and administrators may change it."},
        {"relative", L"onefile\\base", REG_SZ,
         "Error, extraction folder 'onefile\\base' is not a full path (the machine policy's ExtractionBase)."},
        {"a number", L"", REG_DWORD, "Error, the machine policy's ExtractionBase is not a REG_SZ or REG_EXPAND_SZ value."},
        // The longest values the query's buffer takes: 65,538 and 65,540
        // bytes of data, the last one filling it to its end.
        {"65,538 bytes, unterminated", std::wstring(32769, L'a'), REG_SZ, too_long, false},
        {"65,540 bytes, unterminated", std::wstring(32770, L'a'), REG_SZ, too_long, false},
        {"65,540 bytes expanded", std::wstring(32770, L'a'), REG_EXPAND_SZ, too_long, false},
    };
    // An elevated start expands the machine's variables, an unelevated one
    // its own environment's: the same value for both.
    const scoped_machine_variable machine_place = {L"ONEFILE_TEST_PLACE"};
    set_machine_variable(L"ONEFILE_TEST_PLACE", base);
    for (const row& r : rows) {
        SCOPED_TRACE(r.label);
        if (r.type == REG_DWORD) {
            set_policy_value(REG_DWORD, &number, sizeof number);
        } else {
            const size_t characters = r.value.size() + (r.terminated ? 1 : 0);
            set_policy_value(r.type, r.value.c_str(), static_cast<DWORD>(characters * sizeof(wchar_t)));
        }
        for (const wchar_t* elevation : {L"elevated", L"unelevated"}) {
            const process_result refused = start(L"placed_run.exe", elevation, {{L"ONEFILE_TEST_PLACE", base}});
            EXPECT_EQ(refused.exit_code, 2u) << refused.out << refused.err;
            EXPECT_EQ(refused.out + refused.err, r.line + "\r\n");
        }
    }
    EXPECT_EQ(names_in(base, L"*").size(), 0u);
    EXPECT_EQ(names_in(open, L"*").size(), 0u);
}

// A REG_EXPAND_SZ policy names its folder through variables. HKCU\Environment
// is the user's to write, and it feeds an elevated start's own environment:
// elevated, only the machine's variables are expanded, so the user cannot
// move every administrator's start to a folder of their choosing. An
// unelevated start expands its own environment, as Windows' reader does.
TEST_F(ExtractionPlace, AnElevatedStartExpandsOnlyTheMachinesVariables) {
    const std::wstring users_choice = make_scratch_directory(L"users choice");
    const environment_changes users_variable = {{L"ONEFILE_TEST_PLACE", users_choice}};
    const scoped_machine_variable machine_place = {L"ONEFILE_TEST_PLACE"};
    set_policy(L"%ONEFILE_TEST_PLACE%", REG_EXPAND_SZ);

    const process_result unset = start(L"placed_run.exe", L"elevated", users_variable);
    EXPECT_EQ(unset.exit_code, 2u) << unset.out << unset.err;
    EXPECT_EQ(unset.err,
              "Error, extraction folder '%ONEFILE_TEST_PLACE%' is not a full path (the machine policy's ExtractionBase).\r\n");

    set_machine_variable(L"ONEFILE_TEST_PLACE", base);
    const process_result elevated = start(L"placed_run.exe", L"elevated", users_variable);
    EXPECT_EQ(elevated.exit_code, 3u) << elevated.out << elevated.err;
    EXPECT_EQ(run_folder(elevated), utf8(base)) << elevated.out;
    const process_result unelevated = start(L"placed_run.exe", L"unelevated", users_variable);
    EXPECT_EQ(unelevated.exit_code, 3u) << unelevated.out << unelevated.err;
    EXPECT_EQ(run_folder(unelevated), utf8(users_choice + L"\\" + user_sid())) << unelevated.out;
    remove_tree(users_choice + L"\\" + user_sid());

    // The system's own variables, which the user's environment may also
    // set: an elevated start reads them from the system.
    wchar_t windows[MAX_PATH];
    ASSERT_NE(GetSystemWindowsDirectoryW(windows, MAX_PATH), 0u);
    const std::wstring system_root = windows;
    const environment_changes users_system = {
        {L"SystemRoot", users_choice}, {L"windir", users_choice}, {L"SystemDrive", L"Q:"}};
    const struct {
        const wchar_t* value;
        std::wstring expands_to;
    } rows[] = {
        {L"%SystemRoot%\\onefile-test-missing", system_root + L"\\onefile-test-missing"},
        {L"%windir%\\onefile-test-missing", system_root + L"\\onefile-test-missing"},
        {L"%SystemDrive%\\onefile-test-missing", system_root.substr(0, 2) + L"\\onefile-test-missing"},
    };
    for (const auto& r : rows) {
        set_policy(r.value, REG_EXPAND_SZ);
        const process_result system = start(L"placed_run.exe", L"elevated", users_system);
        EXPECT_EQ(system.exit_code, 2u) << system.out << system.err;
        EXPECT_EQ(system.err, "Error, extraction folder '" + utf8(r.expands_to) +
                                  "' does not exist (the machine policy's ExtractionBase).\r\n")
            << utf8(r.value);
    }
}

namespace {

// FOLDER\NAME. as only a \\?\ path makes it: Win32 calls that take the plain
// text drop the dot and name FOLDER\NAME.
void make_dotted_folder(const std::wstring& folder, const std::wstring& name) {
    EXPECT_TRUE(CreateDirectoryW((L"\\\\?\\" + folder + L"\\" + name + L".").c_str(), nullptr)) << GetLastError();
}

// What another account may have put at FOLDER\placed, the folder between
// the extraction folder and a cached directory: its own folder, a file, or
// a link to a dotted folder beside a look-alike that holds its DLL under
// the application's name.
enum class squat { others_may_write, file, link_to_dotted_folder };

void plant(squat kind, const std::wstring& folder, const std::string& planted_dll) {
    const std::wstring placed = folder + L"\\placed";
    switch (kind) {
    case squat::others_may_write:
        ASSERT_TRUE(CreateDirectoryW(placed.c_str(), nullptr));
        let_everyone_write(placed);
        break;
    case squat::file: write_file(placed, "not a folder"); break;
    case squat::link_to_dotted_folder:
        make_dotted_folder(folder, L"Other");
        ASSERT_NE(make_junction(placed, folder + L"\\Other.", L"Other."), link_kind::none);
        ASSERT_TRUE(CreateDirectoryW((folder + L"\\Other").c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryW((folder + L"\\Other\\app").c_str(), nullptr));
        write_file(folder + L"\\Other\\app\\watch_app.dll", planted_dll);
        break;
    }
}

// Links as links (never entered), dotted names as themselves.
void remove_planted(const std::wstring& folder) {
    if (under_wine()) {
        // Wine (8.0) follows a link it is asked to remove.
        run_process(L"Z:\\bin\\rm", L"rm -rf placed Other Other.", {}, folder);
        for (int wait = 0; wait < 100 && path_exists(folder + L"\\Other"); wait++) Sleep(50);
        for (int wait = 0; wait < 100 && GetFileAttributesW((folder + L"\\placed").c_str()) != INVALID_FILE_ATTRIBUTES; wait++) Sleep(50);
        return;
    }
    const std::wstring placed = folder + L"\\placed";
    if (GetFileAttributesW(placed.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT) {
        RemoveDirectoryW(placed.c_str());
    } else {
        remove_tree(placed);
    }
    remove_tree(folder + L"\\Other");
    remove_tree(L"\\\\?\\" + folder + L"\\Other.");
}

}  // namespace

// The folders between the policy's folder (or, elevated, the temporary
// folder a cached template begins with) and a cached directory are made one
// at a time as the launcher's own and judged: one that another account made
// or may change, a file at the name, or a link, makes the start run from a
// per-run directory; it never ends the start, and never loads what a
// look-alike holds.
TEST_F(ExtractionPlace, AFolderOnTheWayThatIsNotTheLaunchersMakesACachedStartRunPerRun) {
    const std::wstring planted_ran = make_scratch_directory(L"marks") + L"\\planted_ran";
    const std::string planted_dll = read_file(own_directory() + L"\\fixtures\\planted\\planted.dll");
    struct row {
        const char* label;
        const wchar_t* elevation;
        bool policy;
        const wchar_t* exe;
        std::wstring root;  // where the template's folders begin, and a per-run directory goes
    };
    const row rows[] = {
        {"elevated, the policy's folder", L"elevated", true, L"placed_cached.exe", base},
        {"unelevated, the user's folder in the policy's", L"unelevated", true, L"placed_cached.exe",
         base + L"\\" + user_sid()},
        {"elevated, the temporary folder", L"elevated", false, L"placed_temp_cached.exe", temp.own},
    };
    for (const row& r : rows) {
        if (r.policy) set_policy(base);
        // The user's folder exists once a first start made it.
        if (r.policy) EXPECT_EQ(start(L"placed_run.exe", r.elevation).exit_code, 3u) << r.label;
        for (squat kind : {squat::others_may_write, squat::file, squat::link_to_dotted_folder}) {
            SCOPED_TRACE(std::string(r.label) + ", squat " + std::to_string(static_cast<int>(kind)));
            plant(kind, r.root, planted_dll);
            const process_result run = start(r.exe, r.elevation, {{L"ONEFILE_TEST_PLANTED_RAN", planted_ran}});
            EXPECT_EQ(run.exit_code, 3u) << run.out << run.err;
            EXPECT_EQ(run_folder(run), utf8(r.root)) << run.out;
            EXPECT_EQ(run_name(run).rfind("onefile_", 0), 0u) << run.out;
            EXPECT_FALSE(path_exists(planted_ran)) << "the look-alike's DLL was loaded";
            EXPECT_EQ(onefile_directories(r.root).size(), 0u);
            remove_planted(r.root);
        }
        clear_policy();
    }
    remove_tree(base + L"\\" + user_sid());
}

// ZORBEL_ONEFILE_TEMP takes the place of {TEMP} for an unelevated start; an
// elevated one never reads the user's choice; the policy wins over it.
TEST_F(ExtractionPlace, TheUsersFolderServesUnelevatedStartsWithoutAPolicy) {
    const std::wstring own = make_scratch_directory(L"own");
    const environment_changes variable = {{L"ZORBEL_ONEFILE_TEMP", own}};
    struct row {
        const wchar_t* elevation;
        bool policy;
        std::wstring root;
    };
    const row rows[] = {
        {L"unelevated", false, own},
        {L"elevated", false, temp.own},
        {L"unelevated", true, base + L"\\" + user_sid()},
        {L"elevated", true, base},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(utf8(r.elevation) + (r.policy ? " with the policy" : ""));
        if (r.policy) set_policy(base);
        const process_result run = start(L"placed_run.exe", r.elevation, variable);
        EXPECT_EQ(run.exit_code, 3u) << run.out << run.err;
        EXPECT_EQ(run_folder(run), utf8(r.root)) << run.out;
        EXPECT_EQ(onefile_directories(r.root).size(), 0u);
    }
    const process_result relative = start(L"placed_run.exe", L"unelevated", {{L"ZORBEL_ONEFILE_TEMP", L"own"}});
    clear_policy();
    EXPECT_EQ(relative.exit_code, 3u) << "the policy, set, is what counts";
    const process_result refused = start(L"placed_run.exe", L"unelevated", {{L"ZORBEL_ONEFILE_TEMP", L"own"}});
    EXPECT_EQ(refused.exit_code, 2u) << refused.out << refused.err;
    EXPECT_EQ(refused.err, "Error, ZORBEL_ONEFILE_TEMP 'own' is not a full path.\r\n");
    EXPECT_EQ(names_in(own, L"*").size(), 0u);
}

// Elevated, a run never extracts on a volume that keeps no permissions (a FAT
// stick, a share) where %TEMP% leads: a per-run directory goes to the
// administrators' folder below the system's temporary folder, a cached
// directory there is not used and none is made; unelevated nothing changes.
// A policy's folder on such a volume ends the start, as does an
// administrators' folder that others may write.
TEST_F(ExtractionPlace, AnElevatedStartExtractsOnlyWherePermissionsHold) {
    const std::string refuge = lower(utf8(administrators_folder()));
    const std::wstring cached_dir = temp.own + L"\\placed\\app";
    const process_result made = start(L"placed_temp_cached.exe", L"elevated");
    ASSERT_EQ(reported(made.out, "dll_path"), utf8(cached_dir + L"\\watch_app.dll")) << made.out << made.err;
    for (const wchar_t* volume : {L"fat-volume", L"remote-volume"}) {
        SCOPED_TRACE(utf8(volume));
        const std::wstring elevated = std::wstring(L"elevated,") + volume;

        const process_result run = start(L"placed_run.exe", elevated);
        EXPECT_EQ(run.exit_code, 3u) << run.out << run.err;
        EXPECT_EQ(lower(run_folder(run)), refuge) << run.out;
        EXPECT_EQ(run_name(run).rfind("onefile_", 0), 0u) << run.out;

        const process_result existing = start(L"placed_temp_cached.exe", elevated);
        EXPECT_EQ(existing.exit_code, 3u) << existing.out << existing.err;
        EXPECT_EQ(lower(run_folder(existing)), refuge) << existing.out;
        EXPECT_TRUE(path_exists(cached_dir + L"\\watch_app.dll")) << "the cached directory was touched";

        const process_result unelevated = start(L"placed_run.exe", std::wstring(L"unelevated,") + volume);
        EXPECT_EQ(run_folder(unelevated), utf8(temp.own)) << unelevated.out << unelevated.err;

        set_policy(base);
        const process_result policy = start(L"placed_run.exe", elevated);
        clear_policy();
        EXPECT_EQ(policy.exit_code, 2u) << policy.out << policy.err;
        EXPECT_EQ(policy.err, "Error, extraction folder '" + utf8(base) +
                                  "' is on a volume that keeps no permissions (FAT or a network path): an elevated "
                                  "start does not extract there.\r\n");
    }
    remove_tree(temp.own + L"\\placed");
    const process_result fresh = start(L"placed_temp_cached.exe", L"elevated,fat-volume");
    EXPECT_EQ(lower(run_folder(fresh)), refuge) << fresh.out << fresh.err;
    EXPECT_FALSE(path_exists(cached_dir)) << "a cached directory was made on the volume";
    remove_tree(temp.own + L"\\placed");

    let_everyone_write(administrators_folder());
    const process_result refused = start(L"placed_run.exe", L"elevated,fat-volume");
    EXPECT_EQ(refused.exit_code, 2u) << refused.out << refused.err;
    EXPECT_EQ(refused.err, "Error, the temporary folder keeps no permissions, and the administrators' folder '" +
                               utf8(administrators_folder()) + "' is not theirs alone.\r\n");
}
