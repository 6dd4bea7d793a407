// The paths a start takes from handles it holds (its own file, the run's
// directory, a cached directory) are handed on as text: to CreateProcessW,
// LoadLibraryExW, the application. Tried here as another process of the
// user would try it: a folder whose name ends in a dot, reached through a
// link, beside a look-alike folder without the dot that holds another
// program or DLL; and a file whose final path the system cannot give, with
// the link it was started through pointed elsewhere meanwhile. The start
// runs what it proved, or ends with one line; what the attacker put in the
// look-alike never runs.
#include "tests/support/directory_links.h"
#include "tests/support/launcher_runs.h"
#include "tests/support/private_temp_fixture.h"
#include "tests/support/process_runner.h"
#include "tests/support/scoped_environment.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

namespace {

const std::string misread_end =
    "' is read by Windows as another path (a name on it ends in a dot or a space, or a link on it changed): rename that "
    "folder, or start again.\r\n";

std::wstring e2e(const wchar_t* exe) {
    return own_directory() + L"\\e2e\\" + exe;
}

std::wstring fixture(const wchar_t* path) {
    return own_directory() + L"\\fixtures\\" + path;
}

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// FOLDER\NAME. (or NAME and another ENDING) as only a \\?\ path makes it:
// Win32 calls that take the plain text drop the ending and name FOLDER\NAME.
std::wstring make_dotted_folder(const std::wstring& folder, const std::wstring& name, const wchar_t* ending = L".") {
    const std::wstring dotted = folder + L"\\" + name + ending;
    EXPECT_TRUE(CreateDirectoryW((L"\\\\?\\" + dotted).c_str(), nullptr)) << utf8(dotted) << ": " << GetLastError();
    return dotted;
}

// FOLDER\LINK pointing at FOLDER\TARGET, as make_junction makes it.
void make_link(const std::wstring& folder, const std::wstring& link, const std::wstring& target) {
    ASSERT_NE(make_junction(folder + L"\\" + link, folder + L"\\" + target, target), link_kind::none)
        << "no way to make a directory link here";
}

// NAMES in FOLDER, links removed as links (never entered) and dotted names
// as themselves.
void remove_names_in(const std::wstring& folder, const std::vector<std::wstring>& names) {
    for (const std::wstring& name : names) {
        const std::wstring path = L"\\\\?\\" + folder + L"\\" + name;
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) continue;
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            // Wine (8.0) follows a link it is asked to remove: there the
            // Unix tool that made it removes it.
            if (under_wine()) {
                run_process(L"Z:\\bin\\rm", L"rm -f " + quoted(name), {}, folder);
            } else {
                RemoveDirectoryW(path.c_str());
            }
        } else {
            remove_tree(path);
        }
        for (int wait = 0; wait < 100 && GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; wait++) Sleep(50);
        EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES) << "left behind: " << utf8(path);
    }
}

// What an attacker's look-alike may never get: its program run, or its DLL
// loaded. The start either ran the application (status 3) from a directory
// outside LOOK_ALIKE, or ended with status 2 and the line that names the
// misread folder.
void expect_proved_or_refused(const char* what, const process_result& run, const std::wstring& look_alike,
                              const std::wstring& planted_ran) {
    EXPECT_EQ(run.out.find("module=["), std::string::npos) << what << ": the look-alike's program ran";
    EXPECT_FALSE(path_exists(planted_ran)) << what << ": the look-alike's DLL was loaded";
    if (run.exit_code == 3u) {
        EXPECT_EQ(reported(run.out, "dll_path").find(utf8(look_alike)), std::string::npos) << what << ": " << run.out;
        EXPECT_NE(reported(run.out, "pid"), "<no pid>") << what << ": " << run.out;
    } else {
        EXPECT_EQ(run.exit_code, 2u) << what << ": " << run.out << run.err;
        EXPECT_EQ(run.err.rfind("Error, path '", 0), 0u) << what << ": " << run.err;
        EXPECT_TRUE(ends_with(run.err, misread_end)) << what << ": " << run.err;
    }
}

class LookAlike : public private_temp_fixture {};

}  // namespace

// Three places a dotted folder can stand, each reached through a link whose
// own name has no dot: the folder the user starts the executable from, the
// cached directory's {COMPANY}-like folder, and the temporary folder. The
// look-alike without the dot holds the attacker's program under the
// executable's name, or the attacker's DLL under the application's.
TEST_F(LookAlike, AFolderWhoseNameEndsInADotNeverLeadsToItsLookAlike) {
    const std::wstring planted_ran = make_scratch_directory(L"marks") + L"\\planted_ran";
    scoped_environment environment;
    environment.set(L"ONEFILE_TEST_PLANTED_RAN", planted_ran);
    const std::string planted_dll = read_file(fixture(L"planted\\planted.dll"));

    // The executable started through Downloads -> Dl., another program at Dl\app.exe.
    {
        const std::wstring folder = make_scratch_directory(L"started");
        const std::wstring dotted = make_dotted_folder(folder, L"Dl");
        ASSERT_TRUE(CopyFileW(e2e(L"watch_app.exe").c_str(), (L"\\\\?\\" + dotted + L"\\app.exe").c_str(), FALSE));
        CreateDirectoryW((folder + L"\\Dl").c_str(), nullptr);
        ASSERT_TRUE(CopyFileW(fixture(L"test_program_console\\test_program.exe").c_str(),
                              (folder + L"\\Dl\\app.exe").c_str(), FALSE));
        make_link(folder, L"Downloads", L"Dl.");
        const std::wstring exe = folder + L"\\Downloads\\app.exe";
        const process_result run = run_process(exe, quoted(exe) + L" --exit 3");
        expect_proved_or_refused("started from a dotted folder", run, folder + L"\\Dl\\", planted_ran);
        EXPECT_EQ(run.exit_code, 2u) << "the child was started from its look-alike's path: " << run.out;
        for (const std::wstring& directory : onefile_directories()) remove_tree(directory);
        remove_names_in(folder, {L"Downloads", L"Dl", L"Dl."});
    }

    // A cached directory ({TEMP}\cached\app) whose cached folder is a link
    // to Other., with the attacker's DLL at Other\app\watch_app.dll: made by
    // a first start, then used by a second.
    {
        const std::wstring dotted = make_dotted_folder(temp.own, L"Other");
        make_link(temp.own, L"cached", L"Other.");
        CreateDirectoryW((temp.own + L"\\Other").c_str(), nullptr);
        CreateDirectoryW((temp.own + L"\\Other\\app").c_str(), nullptr);
        write_file(temp.own + L"\\Other\\app\\watch_app.dll", planted_dll);
        const std::wstring exe = e2e(L"cached_v1.exe");
        for (const char* start : {"cached, first start", "cached, second start"}) {
            const process_result run = run_process(exe, quoted(exe) + L" --exit 3");
            expect_proved_or_refused(start, run, temp.own + L"\\Other\\", planted_ran);
            for (const std::wstring& directory : onefile_directories()) remove_tree(directory);
        }
        remove_names_in(temp.own, {L"cached", L"Other", L"Other."});
    }

    // The per-run default with TEMP (as HKCU\Environment may set it) at a
    // link to T. or to "T " (a space survives inside a path, and is lost
    // where the folder's own path is read), a look-alike T beside it.
    for (const wchar_t* ending : {L".", L" "}) {
        const std::wstring folder = make_scratch_directory(L"temp link");
        const std::wstring dotted = make_dotted_folder(folder, L"T", ending);
        CreateDirectoryW((folder + L"\\T").c_str(), nullptr);
        make_link(folder, L"Tlink", std::wstring(L"T") + ending);
        const std::wstring exe = e2e(L"watch_app.exe");
        const std::wstring linked_temp = folder + L"\\Tlink";
        const process_result run =
            run_process(exe, quoted(exe) + L" --exit 3", {{L"TEMP", linked_temp}, {L"TMP", linked_temp}});
        expect_proved_or_refused("TEMP at a dotted folder", run, folder + L"\\T\\", planted_ran);
        EXPECT_EQ(run.exit_code, 2u) << "the run's directory was never to be had by its text: " << run.out;
        remove_names_in(folder, {L"Tlink", L"T", std::wstring(L"T") + ending});
    }
}

// The parent starts its child from its held file's final path. Where the
// system cannot give that path (a seam stands in for a file system that
// gives none, or a path past any buffer), the start ends with one line: it
// never falls back to the path it was started by, which here goes through
// a link that is pointed at another program's folder while the parent asks.
TEST_F(LookAlike, AnExecutableWhosePathCannotBeHadIsNeverStartedByItsLink) {
    const std::wstring folder = make_scratch_directory(L"nameless");
    for (const wchar_t* name : {L"real", L"other"}) CreateDirectoryW((folder + L"\\" + name).c_str(), nullptr);
    ASSERT_TRUE(CopyFileW(e2e(L"placed_run.exe").c_str(), (folder + L"\\real\\app.exe").c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(fixture(L"test_program_console\\test_program.exe").c_str(), (folder + L"\\other\\app.exe").c_str(),
                          FALSE));
    const std::wstring link = folder + L"\\link";
    const link_kind kind = make_junction(link, folder + L"\\real", L"real");
    ASSERT_NE(kind, link_kind::none) << "no way to make a directory link here";
    const std::wstring gate = folder + L"\\gate";
    scoped_environment environment;
    environment.set(L"ONEFILE_TEST_FAULTS", L"nameless-file");
    environment.set(L"ONEFILE_TEST_NAMELESS_GATE", gate);
    const std::wstring out_path = folder + L"\\out.txt";
    running_launcher launcher = start_launcher(link + L"\\app.exe", L"--exit 3", out_path);
    for (int wait = 0; wait < 3000 && !path_exists(gate + L".asked"); wait++) Sleep(10);
    EXPECT_TRUE(path_exists(gate + L".asked")) << "the start never asked for its file's path";
    EXPECT_TRUE(repoint_link(link, kind, L"other"));
    write_file(gate, "");
    const unsigned long status = finish_launcher(launcher);
    const std::string out = read_file(out_path);
    EXPECT_EQ(out.find("module=["), std::string::npos) << "the other program ran: " << out;
    EXPECT_EQ(status, 2u) << out;
    EXPECT_EQ(out.rfind("Error, couldn't tell where the executable's own file is.", 0), 0u) << out;
    for (const std::wstring& directory : onefile_directories()) remove_tree(directory);
    remove_names_in(folder, {L"link", L"real", L"other"});
}
