// The execution level an image's own manifest asks Windows for: the
// requestedExecutionLevel of its RT_MANIFEST resource id 1, the manifest
// Windows reads when it starts a program. Read from a program that onefile
// packs, and from an executable that onefile built (`onefile info`).
#pragma once

#include <string>
#include <string_view>

enum class level_request {
    none,        // no manifest, or one that names no level: Windows starts the program as the invoker
    stated,      // a level Windows knows
    unreadable,  // a manifest or resource tree that cannot be read, or a level Windows does not know
};

struct requested_level {
    level_request state = level_request::none;
    std::string level;  // when stated: asInvoker, highestAvailable or requireAdministrator
};

// Never fails: the image is read with pe_file's bounds, and whatever those
// refuse makes the request unreadable.
requested_level read_requested_level(std::string_view image);

// The level the manifest's text MANIFEST asks for: the level attribute of
// its first requestedExecutionLevel element, in any namespace, outside
// comments, CDATA sections and processing instructions.
requested_level manifest_requested_level(std::string_view manifest);
