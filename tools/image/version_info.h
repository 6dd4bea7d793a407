// The version resource (RT_VERSION): VS_VERSIONINFO with the fixed numbers
// and the company, product and version texts; or a program's own, with the
// texts the options give put in.
#pragma once

#include "tools/image/resource_tree.h"
#include "tools/image/version_tree.h"
#include "tools/inputs/build_texts.h"

#include <optional>
#include <string>

// Fails when the texts are too long for the resource's 16-bit lengths.
resource version_resource(const build_texts& texts);

// The texts --company, --product and --version gave; each unset when not given.
struct version_overrides {
    std::optional<std::string> company, product, version;
};

// The program's version resource (PROGRAM_BYTES, read as PROGRAM_TREE) as the
// executable carries it: byte for byte when no text is given; else with
// CompanyName, ProductName, and FileVersion and ProductVersion (strings and
// fixed numbers) set in every string table to what is given, and every other
// string kept. Fails when the texts are too long for the resource.
resource program_version_resource(const std::string& program_bytes, const version_block& program_tree,
                                  const version_overrides& given);
