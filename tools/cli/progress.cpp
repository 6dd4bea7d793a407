#include "tools/cli/progress.h"

#include "tools/platform/platform.h"

#include <chrono>
#include <cstdio>

namespace {

struct progress_state {
    bool shown = false;
    const char* label = "";
    uint64_t total = 0;
    uint64_t done = 0;
    std::chrono::steady_clock::time_point started;
    std::chrono::steady_clock::time_point drawn;
    int width = 0;  // of the longest line drawn
};

progress_state progress;

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void draw() {
    const double elapsed = seconds_since(progress.started);
    const double rate = elapsed > 0 ? progress.done / elapsed : 0;
    const double left = rate > 0 ? (progress.total - progress.done) / rate : 0;
    char line[160];
    const int written = std::snprintf(line, sizeof line, "%s: %.1f of %.1f MB, %.1f MB/s, %.0f s left", progress.label,
                                      progress.done / 1e6, progress.total / 1e6, rate / 1e6, left);
    const int width = written < static_cast<int>(sizeof line) ? written : static_cast<int>(sizeof line) - 1;
    // \r and spaces over what a longer line left: the line is redrawn in
    // place without an escape sequence, which not every Windows console takes.
    std::fprintf(stderr, "\r%s%*s", line, progress.width > width ? progress.width - width : 0, "");
    if (width > progress.width) progress.width = width;
    std::fflush(stderr);
    progress.drawn = std::chrono::steady_clock::now();
}

}  // namespace

void progress_start(const char* label, uint64_t total) {
    progress = progress_state();
    progress.shown = error_stream_is_terminal();
    progress.label = label;
    progress.total = total;
    progress.started = progress.drawn = std::chrono::steady_clock::now();
}

void progress_update(uint64_t done) {
    progress.done = done < progress.total ? done : progress.total;
    // A few redraws a second are enough to read, and cost nothing.
    if (progress.shown && seconds_since(progress.drawn) >= 0.25) draw();
}

void progress_finish() {
    if (!progress.shown) return;
    progress.done = progress.total;
    draw();
    std::fputc('\n', stderr);
    progress.shown = false;
}
