// The application manifest (RT_MANIFEST, id 1: the one the loader reads for
// a program): the requested execution level, long-path awareness, common
// controls 6 and the supported systems.
#pragma once

#include "tools/image/resource_tree.h"

#include <string>

// asInvoker, highestAvailable, requireAdministrator.
extern const char* const execution_levels[3];
// What a DLL application's executable asks for without --execution-level
// (a program's asks for what the program asks: requested_level.h).
constexpr const char* default_execution_level = "requireAdministrator";

// Fails unless LEVEL is one of execution_levels.
void check_execution_level(const std::string& level);

resource manifest_resource(const std::string& level);
