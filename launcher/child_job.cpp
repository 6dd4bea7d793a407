#include "launcher/child_job.h"

HANDLE create_child_job() {
    HANDLE job = CreateJobObjectW(nullptr /* lpJobAttributes */, nullptr /* lpName */);
    if (job == nullptr) return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    // Silent breakaway: processes that the application starts itself are not
    // in the job, so they outlive the run as they would without a launcher.
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        CloseHandle(job);
        return nullptr;
    }
    return job;
}

void assign_child_to_job(HANDLE job, HANDLE child) {
    // The handle is never closed: the job must live exactly as long as this
    // process, and the system closes it when the process ends.
    if (job != nullptr) AssignProcessToJobObject(job, child);
}
