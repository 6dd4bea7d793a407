// The cached mode's run of a DLL application in the launcher's own process.
#pragma once

// Whether this run hands the application over here rather than to a child:
// a DLL application in the cached mode whose directory is whole and held
// (used as found, or installed by this start), and no child made so far (a
// check shared with one leaves it waiting for the application).
bool runs_in_own_process(bool cached);

// Runs the application in this process as its child would: the first entry
// named by the record this start proved, the same arguments, variables and
// DLL search; the executable, the console events and the relaunches left to
// the application as if it had been started alone. Returns run_code's value.
int run_in_own_process(int argc, wchar_t** wargv);
