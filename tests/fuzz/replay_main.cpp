// Runs a fuzz target without libFuzzer: every file named on the command line,
// or found directly in a directory named there, is fed to it once. Built with
// the sanitizers, so a stored crash fails `make test` as it failed the fuzzer.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

static void replay_file(const std::string& path, int* count) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    (*count)++;
}

int main(int argc, char** argv) {
    int count = 0;
    for (int i = 1; i < argc; i++) {
        struct stat status;
        if (stat(argv[i], &status) != 0) {
            std::fprintf(stderr, "replay: %s does not exist\n", argv[i]);
            return 1;
        }
        if (!S_ISDIR(status.st_mode)) {
            replay_file(argv[i], &count);
            continue;
        }
        DIR* directory = opendir(argv[i]);
        while (dirent* entry = readdir(directory)) {
            const std::string path = std::string(argv[i]) + "/" + entry->d_name;
            if (entry->d_name[0] != '.' && stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
                replay_file(path, &count);
            }
        }
        closedir(directory);
    }
    std::printf("replayed %d inputs\n", count);
    return count > 0 ? 0 : 1;
}
