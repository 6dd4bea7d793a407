// Native helper of the build: writes payloads that onefile refuses to make
// (a first entry that is no DLL, no entries at all, a broken magic), for
// `onefile build --payload`, and a frame whose window is too large to decode.
//   make_test_payload OUT [--no-end-marker] [--magic XYZ] [--window-log N] [NAME=FILE ...]
// NAME uses backslashes as the archive does.
#include "tests/support/payload_maker.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

static std::string read_whole(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: make_test_payload OUT [--no-end-marker] [--magic XYZ] [--window-log N] [NAME=FILE ...]\n";
        return 1;
    }
    try {
        bool end_marker = true;
        std::string magic = "VQJ";
        int window_log = 17;
        std::vector<archive_entry> entries;
        for (int i = 2; i < argc; i++) {
            const std::string argument = argv[i];
            if (argument == "--no-end-marker") {
                end_marker = false;
            } else if (argument == "--magic" && i + 1 < argc) {
                magic = argv[++i];
            } else if (argument == "--window-log" && i + 1 < argc) {
                window_log = std::stoi(argv[++i]);
            } else {
                const size_t equals = argument.find('=');
                if (equals == std::string::npos) throw std::runtime_error("expected NAME=FILE: " + argument);
                const std::string name = argument.substr(0, equals);
                entries.push_back({std::wstring(name.begin(), name.end()), read_whole(argument.substr(equals + 1))});
            }
        }
        std::string payload = make_payload(make_frame(make_archive(entries, end_marker), window_log));
        payload.replace(0, 3, magic.substr(0, 3));
        std::ofstream(argv[1], std::ios::binary) << payload;
    } catch (const std::exception& failure) {
        std::cerr << "make_test_payload: " << failure.what() << "\n";
        return 1;
    }
    return 0;
}
