// The job that ties the child's life to the parent's: when the parent ends in
// any way (killed from the task manager included), the system closes its
// last handle to the job and ends the child with it.
#pragma once

#include <windows.h>

// Creates the job; null when the system refuses one (the child then runs
// without it, as it did before jobs were used).
HANDLE create_child_job();

// Puts the suspended child into the job. A parent that runs inside a job of
// its own that allows neither nesting nor breakaway cannot do this; the
// child then simply runs outside our job.
void assign_child_to_job(HANDLE job, HANDLE child);
