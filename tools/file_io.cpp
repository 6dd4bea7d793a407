/*
 * Reads or maps whole input files, and writes outputs so that the final name appears only once the
 * content is complete. An output goes through begin, write, close and place; produce_output runs
 * these in order and discards the temporary file if an exception leaves one of them. The fields of
 * pending_output record what is still to be cleaned up: an open stream and a temporary path not
 * yet renamed.
 */
#include "tools/file_io.h"

#include "tools/failure.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

static std::string system_reason() { return std::strerror(errno); }

std::string read_file(const std::string& path) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0) fail("cannot read " + path + ": " + system_reason());
    // Linux lets a directory be opened for reading and fails only at the read, so it is turned
    // away here with a clear message.
    if (S_ISDIR(status.st_mode)) fail("cannot read " + path + ": it is a directory");
    std::ifstream file(path, std::ios::binary);
    if (!file) fail("cannot read " + path + ": " + system_reason());
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) fail("cannot read " + path);
    return bytes;
}

mapped_file map_file(const std::string& path) {
    const int descriptor = open(path.c_str(), O_RDONLY);
    if (descriptor < 0) fail("cannot read " + path + ": " + system_reason());
    struct stat status;
    if (fstat(descriptor, &status) != 0 || S_ISDIR(status.st_mode)) {
        close(descriptor);
        fail("cannot read " + path + ": " + (S_ISDIR(status.st_mode) ? "it is a directory" : system_reason()));
    }
    mapped_file file;
    file.size = static_cast<size_t>(status.st_size);
    // mmap refuses a length of zero, so an empty file is returned without a mapping.
    if (file.size != 0) {
        void* data = mmap(nullptr, file.size, PROT_READ, MAP_PRIVATE, descriptor, 0);
        if (data == MAP_FAILED) {
            close(descriptor);
            fail("cannot read " + path + ": " + system_reason());
        }
        file.data = static_cast<const char*>(data);
    }
    // The mapping stays valid after its descriptor is closed.
    close(descriptor);
    return file;
}

void unmap_file(mapped_file& file) {
    if (file.data != nullptr) munmap(const_cast<char*>(file.data), file.size);
    file = mapped_file();
}

void forget_pages(const char* data, size_t length) {
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    // Rounds the start up and the end down, so that only pages wholly inside the range are
    // dropped. With 4096-byte pages, address 5000 and length 10000 give 8192 to 12288, one page; a
    // range without a whole page gives nothing. Pages of a mapping from map_file are read from the
    // file again when next touched, whereas private anonymous memory would come back as zeros.
    const uintptr_t start = (reinterpret_cast<uintptr_t>(data) + page - 1) / page * page;
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + length) / page * page;
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
}

pending_output begin_output(const std::string& final_path) {
    pending_output output;
    output.final_path = final_path;
    const std::filesystem::path target(final_path);
    if (target.filename().empty()) fail("output " + final_path + " names a directory, not a file");
    // The temporary file sits beside the target because rename cannot cross file systems:
    // out/app.exe is first written as out/.app.exe.partial- and six characters that mkstemp fills
    // in.
    std::string pattern = (target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path()) /
                          ("." + target.filename().string() + ".partial-XXXXXX");
    const int descriptor = mkstemp(&pattern[0]);
    if (descriptor < 0) fail("cannot write " + final_path + ": " + system_reason());
    // Set before fdopen, so that discard_output can remove the file if that fails.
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

void close_output(pending_output& output, bool executable) {
    const int closed = std::fclose(output.file);
    // The stream is gone even when fclose fails, so it is cleared before the check and
    // discard_output won't close it twice.
    output.file = nullptr;
    if (closed != 0) fail("cannot write " + output.final_path + ": " + system_reason());
    // mkstemp makes the file private (0600); give it the usual permissions.
    const mode_t mask = umask(0);
    // umask tells the old mask only while setting a new one, so the old one is put back at once.
    umask(mask);
    // A mask of 022 gives 0755 for an executable and 0644 for other files.
    chmod(output.temporary_path.c_str(), (executable ? 0777 : 0666) & ~mask);
}

void place_output(pending_output& output) {
    if (std::rename(output.temporary_path.c_str(), output.final_path.c_str()) != 0) {
        fail("cannot write " + output.final_path + ": " + system_reason());
    }
    // With the path cleared, a later discard_output has nothing to remove.
    output.temporary_path.clear();
}

void discard_output(pending_output& output) {
    if (output.file) std::fclose(output.file);
    output.file = nullptr;
    if (!output.temporary_path.empty()) unlink(output.temporary_path.c_str());
    output.temporary_path.clear();
}

void produce_output(const std::string& final_path, bool executable, const std::function<void(pending_output&)>& write) {
    pending_output output = begin_output(final_path);
    try {
        write(output);
        close_output(output, executable);
        place_output(output);
    } catch (...) {
        discard_output(output);
        throw;
    }
}

std::string make_scratch_directory() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/onefile-XXXXXX";
    if (!mkdtemp(&pattern[0])) fail("cannot create a scratch directory: " + system_reason());
    return pattern;
}

void remove_scratch_directory(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}
