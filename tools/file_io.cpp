#include "tools/file_io.h"

#include "tools/failure.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

static std::string system_reason() { return std::strerror(errno); }

std::string read_file(const std::string& path) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0) fail("cannot read " + path + ": " + system_reason());
    if (S_ISDIR(status.st_mode)) fail("cannot read " + path + ": it is a directory");
    std::ifstream file(path, std::ios::binary);
    if (!file) fail("cannot read " + path + ": " + system_reason());
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) fail("cannot read " + path);
    return bytes;
}

static void discard_output(pending_output& output);

static pending_output begin_output(const std::string& final_path) {
    pending_output output;
    output.final_path = final_path;
    const std::filesystem::path target(final_path);
    if (target.filename().empty()) fail("output " + final_path + " names a directory, not a file");
    std::string pattern = (target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path()) /
                          ("." + target.filename().string() + ".partial-XXXXXX");
    const int descriptor = mkstemp(&pattern[0]);
    if (descriptor < 0) fail("cannot write " + final_path + ": " + system_reason());
    output.temporary_path = pattern;
    output.file = fdopen(descriptor, "wb");
    if (!output.file) {
        close(descriptor);
        discard_output(output);
        fail("cannot write " + final_path + ": " + system_reason());
    }
    return output;
}

void write_output(pending_output& output, const void* data, size_t size) {
    if (size != 0 && std::fwrite(data, 1, size, output.file) != size) {
        fail("cannot write " + output.final_path + ": " + system_reason());
    }
}

static void commit_output(pending_output& output, bool executable) {
    const int closed = std::fclose(output.file);
    output.file = nullptr;
    if (closed != 0) fail("cannot write " + output.final_path + ": " + system_reason());
    // mkstemp makes the file private (0600); give it the usual permissions.
    const mode_t mask = umask(0);
    umask(mask);
    chmod(output.temporary_path.c_str(), (executable ? 0777 : 0666) & ~mask);
    if (std::rename(output.temporary_path.c_str(), output.final_path.c_str()) != 0) {
        fail("cannot write " + output.final_path + ": " + system_reason());
    }
    output.temporary_path.clear();
}

static void discard_output(pending_output& output) {
    if (output.file) std::fclose(output.file);
    output.file = nullptr;
    if (!output.temporary_path.empty()) unlink(output.temporary_path.c_str());
    output.temporary_path.clear();
}

void produce_output(const std::string& final_path, bool executable, const std::function<void(pending_output&)>& write) {
    pending_output output = begin_output(final_path);
    try {
        write(output);
        commit_output(output, executable);
    } catch (...) {
        discard_output(output);
        throw;
    }
}

std::string make_scratch_directory() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/onefile-XXXXXX";
    if (!mkdtemp(&pattern[0])) fail("cannot create a scratch directory: " + system_reason());
    return pattern;
}

void remove_scratch_directory(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}
