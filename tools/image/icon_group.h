// An .ico file turned into resources: one RT_ICON per image in the file and
// the RT_GROUP_ICON that lists them, as a resource compiler makes them.
#pragma once

#include "tools/image/resource_tree.h"

#include <string>
#include <vector>

// The group gets id 1 and the images ids 1, 2, ... in file order. Fails,
// naming SOURCE, unless ICO is an icon file with at least one image whose
// bytes lie inside the file.
std::vector<resource> icon_resources(const std::string& ico, const std::string& source);
