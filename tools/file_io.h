// Whole-file reads, and output files that appear complete or not at all.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

std::string read_file(const std::string& path);

// A file mapped read-only, for inputs too large to copy into memory.
struct mapped_file {
    const char* data = nullptr;
    size_t size = 0;
};
mapped_file map_file(const std::string& path);  // fails like read_file
void unmap_file(mapped_file& file);
// Hands the whole pages within [data, data + length) of a mapped file back
// to the system; they are read again if touched.
void forget_pages(const char* data, size_t length);

// An output in the making: written to a temporary file beside its final
// path, closed by close_output, renamed over it by place_output, removed by
// discard_output.
struct pending_output {
    std::string final_path;
    std::string temporary_path;
    FILE* file = nullptr;
};

pending_output begin_output(const std::string& final_path);
void write_output(pending_output& output, const void* data, size_t size);
void close_output(pending_output& output, bool executable);
void place_output(pending_output& output);
void discard_output(pending_output& output);

// Runs WRITE on a pending output for FINAL_PATH, then puts it in place; if
// WRITE fails, the temporary file goes and the failure goes on.
void produce_output(const std::string& final_path, bool executable, const std::function<void(pending_output&)>& write);

// A private scratch directory, removed with everything in it.
std::string make_scratch_directory();
void remove_scratch_directory(const std::string& path);
