// Whole-file reads, and output files that appear complete or not at all.
#pragma once

#include "tools/platform/platform.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

std::string read_file(const std::string& path);

// A file mapped read-only, for inputs too large to copy into memory; fails
// like read_file. unmap_file (platform.h) lets it go.
mapped_file map_file(const std::string& path);

// An output in the making: written to a temporary file beside its final
// path, closed by close_output, renamed over it by place_output, removed by
// discard_output.
struct pending_output {
    std::string final_path;
    std::string temporary_path;
    FILE* file = nullptr;
    uint64_t written = 0;  // bytes so far
    // When set, sees every byte written, as it is written.
    std::function<void(const void* data, size_t size)> observe;
};

pending_output begin_output(const std::string& final_path);
void write_output(pending_output& output, const void* data, size_t size);
// Overwrites the first SIZE bytes written; the output goes on after its end.
void rewrite_output_start(pending_output& output, const void* data, size_t size);
void close_output(pending_output& output, bool executable);
void place_output(pending_output& output);
void discard_output(pending_output& output);

// Runs WRITE on a pending output for FINAL_PATH, then puts it in place; if
// WRITE fails, the temporary file goes and the failure goes on.
void produce_output(const std::string& final_path, bool executable, const std::function<void(pending_output&)>& write);

// Makes DIRECTORY and the folders above it; fails unless it is a directory
// then. The folders it made go to CREATED, outermost first.
void make_directory_tree(const std::string& directory, std::vector<std::string>* created = nullptr);
