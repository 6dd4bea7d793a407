// One line on standard error that follows a long job (bytes done of total,
// MB/s, time left), shown only when standard error is a terminal.
#pragma once

#include <cstdint>

void progress_start(const char* label, uint64_t total);
void progress_update(uint64_t done);
// Leaves the line with its final figures and moves to the next one.
void progress_finish();
