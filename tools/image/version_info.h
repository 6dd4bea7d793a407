// The version resource (RT_VERSION): VS_VERSIONINFO with the fixed numbers
// and the company, product and version texts.
#pragma once

#include "tools/inputs/build_texts.h"
#include "tools/image/resource_tree.h"

// Fails when the texts are too long for the resource's 16-bit lengths.
resource version_resource(const build_texts& texts);
