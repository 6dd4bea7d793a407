// Linked into the progress tests' launcher image only: every decoder call
// pauses, so that a payload of a few MiB extracts for seconds and the
// progress window can be seen, photographed and cancelled.
#include "launcher/extraction_progress.h"

static const bool paced = (progress_pace_ms = 80, true);
