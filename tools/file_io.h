// Whole-file reads, and output files that appear complete or not at all.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

std::string read_file(const std::string& path);

// An output in the making: written to a temporary file beside its final
// path, renamed over it by commit_output, removed by discard_output.
struct pending_output {
    std::string final_path;
    std::string temporary_path;
    FILE* file = nullptr;
};

void write_output(pending_output& output, const void* data, size_t size);

// Runs WRITE on a pending output for FINAL_PATH, then puts it in place; if
// WRITE fails, the temporary file goes and the failure goes on.
void produce_output(const std::string& final_path, bool executable, const std::function<void(pending_output&)>& write);

// A private scratch directory, removed with everything in it.
std::string make_scratch_directory();
void remove_scratch_directory(const std::string& path);
