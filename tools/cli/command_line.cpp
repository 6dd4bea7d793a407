/*
 * Splits the words after the program's name into a command, its operands and a map of options,
 * using a table of the options each command takes. The first word that does not fit ends the run
 * through fail. Only the form is checked: values stay text, and the number of operands and any
 * option a command cannot do without are for the caller to check. option_or and has_option then
 * look in the finished map, where options stand under their current names.
 */
#include "tools/cli/command_line.h"

#include "tools/platform/failure.h"

#include <set>

// The header's extern declaration is what makes this const array visible to other sources, so the
// header has to be included here. The options named in the text are kept by hand in step with the
// table below.
const char usage_text[] =
    "usage:\n"
    "  onefile build APP [DIR] -o OUT.exe [options]       pack APP (a DLL exporting run_code, or a program) and\n"
    "                                                     the files below DIR into OUT.exe\n"
    "  onefile build --payload FILE -o OUT.exe [options]  build OUT.exe around a ready payload, unchecked\n"
    "  onefile payload APP [DIR] -o FILE [--arch A] [--level N] [--threads N]   write only the payload\n"
    "  onefile list EXE|PAYLOAD                           one line per packed file: SIZE<TAB>NAME\n"
    "  onefile extract EXE|PAYLOAD DIR                    write the packed files below DIR\n"
    "  onefile info EXE|PAYLOAD [--json]                  what it carries: architecture, texts, sizes, largest files\n"
    "  onefile --version                                  onefile's own version\n"
    "  onefile COMMAND --help                             this text\n"
    "options:\n"
    "  --arch x86|x64      the launcher's architecture, which APP must match (default: APP's own; x86 for\n"
    "                      --payload)\n"
    "  --company TEXT      company name in the version resource and for {COMPANY} (default: a program's own\n"
    "                      CompanyName, else none)\n"
    "  --product TEXT      product name (default: a program's own ProductName, else APP's name without\n"
    "                      extension)\n"
    "  --console           a console executable: a console started from waits for it and it writes there;\n"
    "                      started from the desktop it gets a console window (default for a console program)\n"
    "  --windowed          a windowed executable, with no console of its own (default for a windowed program\n"
    "                      and for a DLL)\n"
    "  --version N.N.N.N   1 to 4 numbers from 0 to 65535 (default: a program's own FileVersion, else 1.0.0.0)\n"
    "  --icon FILE.ico     the executable's icon (default: a program's own, else onefile's)\n"
    "  --execution-level L asInvoker, highestAvailable or requireAdministrator, as the manifest asks (default: a\n"
    "                      program's own, asInvoker when it names none; requireAdministrator for a DLL)\n"
    "  --target-dir SPEC   where the launcher extracts: a template starting at {TEMP}, {HOME}, {CACHE_DIR}, a\n"
    "                      drive or \\\\server\\share, with {COMPANY}, {PRODUCT}, {VERSION}, {FILE_VERSION},\n"
    "                      {PRODUCT_VERSION}, {PID}, {TIME_US}, {RANDOM}, {TIME}. With {PID}, {TIME_US}, {RANDOM}\n"
    "                      or {TIME} each run extracts afresh and removes its directory; without them the\n"
    "                      directory is extracted once and kept for later runs (names match in any case).\n"
    "                      Default: for a program one folder, {CACHE_DIR}\\onefile\\COMPANY\\PRODUCT (its texts as\n"
    "                      folder names); for a DLL {TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}\n"
    "  --keep-versions N   cached --target-dir only: a start that extracts a new version removes the launcher's\n"
    "                      older directories of the same template beside it, keeping the N most recently\n"
    "                      used (1 to 65535, the new one counted; default: keep all)\n"
    "  --level N           zstd compression level, 1 to 22 (default 19)\n"
    "  --threads N         compress on N threads, 1 to 256 (default: one per core); same output for any N\n"
    "  --layout L          where the payload goes: auto (default: in the image up to 1024 MiB, after it\n"
    "                      beyond), section (in the image) or appended (after the image's last section)\n"
    "  --failure-dialog    also show a failure in a message box when the executable's standard error goes nowhere\n"
    "                      (windowed executables only)\n"
    "  --progress          show the extraction's progress when it still runs half a second after the start: a\n"
    "                      small window with a Cancel button (a console executable: one line on standard error)\n"
    "  --app-id ID         programs only: the AppUserModelID the program runs under (taskbar grouping and\n"
    "                      pins), 1 to 128 characters without spaces (default: none, Windows derives one)\n"
    "  --launcher-images DIR\n"
    "                      folder holding x86/launcher_image/launcher.exe and x64/launcher_image/launcher.exe\n"
    "                      (default: $ONEFILE_LAUNCHER_IMAGES, else where onefile is installed, else the build tree)\n"
    "a console tool, packed and run:\n"
    "  onefile build dist/tool.exe dist/files -o Tool.exe\n"
    "  Tool.exe \"an argument\" *.txt < input.txt     the program gets this command line, console and input\n";

// An empty set means that the command takes operands only. A new option must be entered here for
// each command that takes it, and in switch_options too if it has no value; otherwise the parser
// would take the next word as its value.
static const std::map<std::string, std::set<std::string>> command_options = {
    {"build", {"-o", "--arch", "--company", "--product", "--version", "--icon", "--level", "--threads",
               "--launcher-images", "--payload", "--execution-level", "--layout", "--target-dir", "--failure-dialog",
               "--progress", "--console", "--windowed", "--keep-versions", "--app-id"}},
    {"payload", {"-o", "--arch", "--level", "--threads"}},
    {"list", {}},
    {"extract", {}},
    {"info", {"--json"}},
};

// Options that are switches: present or not, no value.
static const std::set<std::string> switch_options = {"--failure-dialog", "--progress", "--json", "--console",
                                                     "--windowed"};

// Older spellings, still taken as the option they became, so that scripts
// written for an earlier onefile keep working.
static const std::map<std::string, std::string> older_spellings = {{"--kits", "--launcher-images"}};

// Gives WORD back unchanged unless it is an older spelling: --kits becomes --launcher-images,
// --arch stays as it is.
static std::string current_spelling(const std::string& word) {
    const auto older = older_spellings.find(word);
    return older == older_spellings.end() ? word : older->second;
}

// Goes through the words once, left to right, so operands and options may be mixed in any order.
// Operands keep their order, which is how a caller tells APP from DIR.
command_line parse_command_line(int argc, char** argv) {
    command_line line;
    if (argc < 2) fail("no command given; see onefile --help");
    line.command = argv[1];
    // The command is looked up before anything else because its set decides which of the following
    // words are accepted.
    const auto allowed = command_options.find(line.command);
    if (allowed == command_options.end()) fail("unknown command '" + line.command + "'; see onefile --help");
    for (int i = 2; i < argc; i++) {
        std::string word = argv[i];
        // An empty word and a lone "-" count as operands. Any other word that starts with a dash
        // is taken for an option, and there is no "--" to end the options, so a file named -x has
        // to be given as ./-x.
        if (word.size() < 2 || word[0] != '-') {
            line.operands.push_back(word);
            continue;
        }
        std::string value;
        const size_t equals = word.find('=');
        // Only the long options can carry their value after an equals sign. "-o=a.exe" is not
        // split; it is looked up whole and refused as an unknown option.
        const bool inline_value = word.compare(0, 2, "--") == 0 && equals != std::string::npos;
        if (inline_value) {
            // Split at the first equals sign: "--company=A=B" gives the value "A=B", and
            // "--company=" an empty value that still counts as given. The value is copied out
            // before the word is cut down to the name.
            value = word.substr(equals + 1);
            word.resize(equals);
        }
        // NAME serves for the lookups and the map, while WORD stays as typed so that most messages
        // show what the user wrote.
        const std::string name = current_spelling(word);
        if (!allowed->second.count(name)) fail("'" + line.command + "' takes no option " + word + "; see onefile --help");
        if (switch_options.count(name)) {
            // Even "--json=" with nothing after it is refused, since the equals sign alone makes
            // it an inline value.
            if (inline_value) fail("option " + word + " takes no value");
        } else if (!inline_value) {
            if (i + 1 >= argc) fail("option " + word + " needs a value");
            // The next word is taken whatever it looks like: "-o --arch" makes "--arch" the
            // output's name. Moving i past it keeps the loop from reading it a second time.
            value = argv[++i];
        }
        // Tested under the current name, so --kits together with --launcher-images is caught as a
        // repeat as well; the message then explains the older spelling.
        if (line.options.count(name)) {
            fail("option " + name + " is given twice" + (name == word ? "" : " (" + word + " is its older spelling)"));
        }
        // A switch is stored with an empty value, so its presence in the map is what counts.
        line.options[name] = value;
    }
    return line;
}

// FALLBACK stands in only for an option that was not given; one given with an empty value returns
// that empty value.
std::string option_or(const command_line& line, const std::string& name, const std::string& fallback) {
    const auto found = line.options.find(name);
    return found == line.options.end() ? fallback : found->second;
}

bool has_option(const command_line& line, const std::string& name) { return line.options.count(name) != 0; }
