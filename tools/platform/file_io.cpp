/*
 * Reads or maps whole input files, and writes outputs through a temporary file so that the final
 * name only ever gets a finished one. The output calls share a pending_output and run in the order
 * begin_output, write_output, close_output, place_output; produce_output keeps that order and
 * calls discard_output when anything throws. The fields file and temporary_path tell
 * discard_output what is left to clean up, so each step clears what it has dealt with.
 */
#include "tools/platform/file_io.h"

#include "tools/platform/failure.h"
#include "tools/platform/platform.h"

#include <cstdint>
#include <memory>

namespace {

using file_handle = std::unique_ptr<FILE, int (*)(FILE*)>;

// The file's bytes as its size said when it was opened: a file that grows
// meanwhile is not followed.
std::string read_all(FILE* file, uint64_t size, const std::string& path) {
    // Checked before the cast and the allocation, so that a 64-bit size is not cut short where
    // size_t has 32 bits.
    if (size > SIZE_MAX / 2) fail("cannot read " + path + ": it is too large to hold in memory");
    std::string bytes(static_cast<size_t>(size), '\0');
    const size_t got = size == 0 ? 0 : std::fread(&bytes[0], 1, bytes.size(), file);
    if (std::ferror(file)) fail("cannot read " + path + ": " + system_error_text());
    // A file that shrank after it was opened is no failure: with 60 of 100 bytes read, the result
    // has 60.
    bytes.resize(got);
    return bytes;
}

}  // namespace

std::string read_file(const std::string& path) {
    uint64_t size = 0;
    // The handle closes the file also when read_all throws.
    const file_handle file(open_regular_file(path, size), std::fclose);
    if (!file) fail("cannot read " + path + ": " + system_error_text());
    return read_all(file.get(), size, path);
}

mapped_file map_file(const std::string& path) {
    mapped_file file;
    if (!map_readonly(path, file)) fail("cannot read " + path + ": " + system_error_text());
    return file;
}

pending_output begin_output(const std::string& final_path) {
    pending_output output;
    output.final_path = final_path;
    // An empty path counts as ending in a separator, so it is refused below and back() is not
    // called on it.
    const char last = final_path.empty() ? native_separator : final_path.back();
    // The comparison below depends on the exact words "a directory".
    const std::string other = other_than_file_at(final_path);
    if (last == '/' || last == native_separator || other == "a directory") {
        fail("output " + final_path + " names a directory, not a file");
    }
    // Renaming over it would put a file where a device, a FIFO or a link
    // stood: as root, -o /dev/null would replace the system's.
    if (!other.empty()) fail("output " + final_path + " is " + other + "; onefile replaces only a regular file");
    output.file = create_unique_file(final_path, output.temporary_path);
    if (!output.file) {
        // Taken first, because the clean-up can change errno. The clean-up is needed since the
        // temporary file may exist, with its name set, although no stream could be made for it.
        const std::string reason = system_error_text();
        discard_output(output);
        fail("cannot write " + final_path + ": " + reason);
    }
    return output;
}

void write_output(pending_output& output, const void* data, size_t size) {
    if (size != 0 && std::fwrite(data, 1, size, output.file) != size) {
        fail("cannot write " + output.final_path + ": " + system_error_text());
    }
    // Only bytes that went out in full are counted and shown to observe.
    output.written += size;
    if (output.observe) output.observe(data, size);
}

// Neither counts these bytes in written nor shows them to observe, which has seen the earlier
// version of them.
void rewrite_output_start(pending_output& output, const void* data, size_t size) {
    if (std::fseek(output.file, 0, SEEK_SET) != 0 || std::fwrite(data, 1, size, output.file) != size ||
        std::fseek(output.file, 0, SEEK_END) != 0) {
        fail("cannot write " + output.final_path + ": " + system_error_text());
    }
}

void close_output(pending_output& output, bool executable) {
    const int closed = std::fclose(output.file);
    // fclose ends the stream even when it fails, so the pointer is cleared before fail can lead to
    // a second close in discard_output.
    output.file = nullptr;
    if (closed != 0) fail("cannot write " + output.final_path + ": " + system_error_text());
    // Done before the renaming, so that the file has its permissions by the time it gets its final
    // name.
    give_usual_permissions(output.temporary_path, executable);
}

void place_output(pending_output& output) {
    if (!replace_file(output.temporary_path, output.final_path)) {
        fail("cannot write " + output.final_path + ": " + system_error_text());
    }
    // The temporary name is gone after the renaming; clearing it keeps discard_output from
    // removing anything.
    output.temporary_path.clear();
}

// Works after any step and may be called twice.
void discard_output(pending_output& output) {
    if (output.file) std::fclose(output.file);
    output.file = nullptr;
    if (!output.temporary_path.empty()) remove_file(output.temporary_path);
    output.temporary_path.clear();
}

void produce_output(const std::string& final_path, bool executable, const std::function<void(pending_output&)>& write) {
    pending_output output = begin_output(final_path);
    try {
        write(output);
        // Needs the stream still open, so it comes before close_output.
        if (!flush_to_disk(output.file)) fail("cannot write " + final_path + ": " + system_error_text());
        close_output(output, executable);
        place_output(output);
    } catch (...) {
        discard_output(output);
        throw;
    }
}

void make_directory_tree(const std::string& directory, std::vector<std::string>* created) {
    // Each prefix that ends before a separator; a drive or a root among them
    // fails harmlessly, and only the whole path has to be a directory.
    for (size_t at = directory.find_first_of("/\\", 1); at != std::string::npos;
         at = directory.find_first_of("/\\", at + 1)) {
        // On Linux a backslash is an ordinary character of a name: "a\b/c" has the single prefix
        // "a\b".
        if (native_separator == '/' && directory[at] != '/') continue;
        make_directory(directory.substr(0, at), created);
    }
    if (!make_directory(directory, created)) {
        // The reason is taken before the check below sets errno anew.
        const std::string reason = system_error_text();
        // Unlike make_directory, is_directory follows links, so a link to a directory is accepted
        // as the whole path.
        if (!is_directory(directory)) fail("cannot create " + directory + ": " + reason);
    }
}
