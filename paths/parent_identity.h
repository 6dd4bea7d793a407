// Whether the process named in ZORBEL_ONEFILE_PARENT runs this very executable.
#pragma once

// `value` is the variable's text. True only for a live process whose main
// image, in canonical form, equals this launcher's own canonical path, and
// which handed this process (or an ancestor that passed it on) an
// inheritable handle to itself, named in ZORBEL_ONEFILE_PARENT_HANDLE;
// every failure along the way gives false.
bool verify_parent_process(const wchar_t* value);

// After verify_parent_process said true: the inherited handle to the
// parent's process (it can be waited on); else null.
void* proven_parent_process();

// True when `value` names the process that created this one and that
// process handed this one an inheritable handle to itself: what a launcher
// parent does for its child, and nothing else does. A process that merely
// inherited the variable (an application's own subprocesses) is not its
// creator's child, and a variable that the user's environment forged
// (HKCU\Environment naming Explorer, which starts everything) comes with
// no such handle.
bool started_by_named_process(const wchar_t* value);
