// Whether the process named in ZORBEL_ONEFILE_PARENT runs this very executable.
#pragma once

// `value` is the variable's text. True only for a live process whose main
// module, in canonical form, equals this launcher's own canonical path;
// every failure along the way gives false.
bool verify_parent_process(const wchar_t* value);
