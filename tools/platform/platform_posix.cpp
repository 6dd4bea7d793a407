// Linux side of platform.h.
#include "tools/platform/platform.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <locale.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

const char native_separator = '/';

FILE* open_file(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

namespace {

// Why the latest open_regular_file or map_readonly refused a path that
// opened but is no regular file; errno has no word for that.
std::string refused_kind;

// The link case can only come from an lstat, as in other_than_file_at; a descriptor opened through
// a link shows the file it leads to.
const char* kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO (named pipe)";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISLNK(mode)) return "a symbolic link";
    return "no regular file";
}

// A descriptor for reading PATH when it is a regular file, else -1. Opened
// without waiting: open() of a FIFO for reading blocks until a writer comes.
int open_regular(const std::string& path, struct stat& status) {
    // An older refusal would otherwise hide the errno of a failure in this call.
    refused_kind.clear();
    const int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) return -1;
    if (fstat(descriptor, &status) != 0) {
        // close may change errno, which the caller reports.
        const int reason = errno;
        close(descriptor);
        errno = reason;
        return -1;
    }
    // Asked of the open descriptor, not of the path, so the answer holds for the very file that
    // will be read.
    if (!S_ISREG(status.st_mode)) {
        refused_kind = S_ISDIR(status.st_mode) ? std::string("it is a directory")
                                               : std::string("it is ") + kind_of(status.st_mode) + ", not a regular file";
        close(descriptor);
        return -1;
    }
    return descriptor;
}

}  // namespace

// A refusal goes before errno and is handed out once: the swap empties refused_kind, and the next
// call reports errno again.
std::string system_error_text() {
    if (refused_kind.empty()) return std::strerror(errno);
    std::string text;
    text.swap(refused_kind);
    return text;
}

bool is_regular_file(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool is_directory(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

FILE* open_regular_file(const std::string& path, uint64_t& size) {
    struct stat status;
    const int descriptor = open_regular(path, status);
    if (descriptor < 0) return nullptr;
    size = static_cast<uint64_t>(status.st_size);
    FILE* file = fdopen(descriptor, "rb");
    // fdopen takes over the descriptor only when it succeeds.
    if (!file) close(descriptor);
    return file;
}

std::string other_than_file_at(const std::string& path) {
    struct stat status;
    // lstat looks at a link itself, not at its target. When it fails for whatever reason the
    // result is empty too; a missing folder then shows when create_unique_file fails.
    if (lstat(path.c_str(), &status) != 0 || S_ISREG(status.st_mode)) return "";
    return kind_of(status.st_mode);
}

FILE* create_unique_file(const std::string& final_path, std::string& created) {
    const size_t slash = final_path.rfind('/');
    // The same folder keeps the later rename within one file system. "out/app" gives "out", "app"
    // gives ".", and "/app" gives an empty folder, so that the pattern starts at the root.
    const std::string folder = slash == std::string::npos ? "." : final_path.substr(0, slash);
    std::string pattern = folder + "/.partial-XXXXXX";
    const int descriptor = mkstemp(&pattern[0]);
    if (descriptor < 0) return nullptr;
    // mkstemp has put the real name into pattern. It is passed on before fdopen can fail, so that
    // the caller can remove the file.
    created = pattern;
    FILE* file = fdopen(descriptor, "wb");
    if (!file) close(descriptor);
    return file;
}

void give_usual_permissions(const std::string& temporary, bool executable) {
    // mkstemp makes the file private (0600).
    const mode_t mask = umask(0);
    // The mask can be read only by setting it, so it is put back at once.
    umask(mask);
    // With a mask of 022 a program gets 0755 and any other file 0644.
    chmod(temporary.c_str(), (executable ? 0777 : 0666) & ~mask);
}

bool replace_file(const std::string& temporary, const std::string& final_path) {
    return std::rename(temporary.c_str(), final_path.c_str()) == 0;
}

void remove_file(const std::string& path) { unlink(path.c_str()); }

bool make_directory(const std::string& path, std::vector<std::string>* created) {
    if (mkdir(path.c_str(), 0777) == 0) {
        if (created) created->push_back(path);
        return true;
    }
    // Other errors keep their errno for system_error_text.
    if (errno != EEXIST) return false;
    struct stat status;
    // lstat again, so that a link to a directory does not pass for one.
    if (lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return true;
    errno = ENOTDIR;  // something else stands there
    return false;
}

void remove_directory(const std::string& path) { rmdir(path.c_str()); }

bool map_readonly(const std::string& path, mapped_file& file) {
    // Only resets the fields: a mapping FILE still held is not released.
    file = mapped_file();
    struct stat status;
    const int descriptor = open_regular(path, status);
    if (descriptor < 0) return false;
    bool mapped = true;
    file.size = static_cast<size_t>(status.st_size);
    // mmap refuses a length of 0, so an empty file succeeds with null data and size 0.
    if (mapped && file.size != 0) {
        void* data = mmap(nullptr, file.size, PROT_READ, MAP_PRIVATE, descriptor, 0);
        mapped = data != MAP_FAILED;
        if (mapped) file.data = static_cast<const char*>(data);
    }
    const int reason = errno;
    // The mapping outlives its descriptor; errno is kept for a failed mmap.
    close(descriptor);
    errno = reason;
    return mapped;
}

void unmap_file(mapped_file& file) {
    // An empty file has no mapping to release. The reset makes a second call harmless.
    if (file.data != nullptr) munmap(const_cast<char*>(file.data), file.size);
    file = mapped_file();
}

// Rounds the start up and the end down, since the pages at the edges also hold bytes outside the
// range. With pages of 4096, address 5000 and length 10000 give 8192 to 12288, one page; a range
// holding no whole page does nothing.
void forget_pages(const char* data, size_t length) {
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t start = (reinterpret_cast<uintptr_t>(data) + page - 1) / page * page;
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + length) / page * page;
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
}

bool error_stream_is_terminal() { return isatty(STDERR_FILENO) == 1; }

// fflush first moves the stream's buffer to the system; fsync can make durable only what has
// arrived there.
bool flush_to_disk(FILE* file) { return std::fflush(file) == 0 && fsync(fileno(file)) == 0; }

std::string own_directory() {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return "";
    // readlink writes no terminating zero, so the length marks the end.
    const std::string own(path, static_cast<size_t>(length));
    return own.substr(0, own.rfind('/'));
}

// An unset variable and an empty one look the same to the caller.
std::string environment_value(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

char16_t upper_case_unit(char16_t unit) {
    // Windows upper-cases each UTF-16 unit on its own with the simple
    // Unicode mappings; glibc's built-in C.UTF-8 locale has those.
    static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    // Half of a surrogate pair is no character by itself and stays as it is.
    if (unit >= 0xd800 && unit <= 0xdfff) return unit;
    // Without the locale only a to z are mapped: 97 becomes 65.
    const wint_t upper = unicode ? towupper_l(unit, unicode) : (unit >= u'a' && unit <= u'z' ? unit - 32 : unit);
    // A result that does not fit one UTF-16 unit leaves the unit unchanged.
    return upper <= 0xffff ? static_cast<char16_t>(upper) : unit;
}
