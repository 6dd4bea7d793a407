// Where a program's executable extracts when --target-dir is not given: one
// folder for every start and every build of the same product, so that the
// program keeps one path, which Windows keys firewall rules, taskbar pins
// and per-application settings on.
#pragma once

#include "tools/inputs/build_texts.h"

#include <string>

// {CACHE_DIR}\onefile\<company>\<product> (UTF-8), the texts written as
// folder names (safe_folder_name); without a company, {CACHE_DIR}\onefile\<product>.
// A program whose executable asks for more than EXECUTION_LEVEL asInvoker
// gets onefile-admin in place of onefile: the folders an elevated start
// makes are Administrators', which an unelevated start cannot add to, and
// an elevated start does not use the user's own, so the two kinds of start
// of one user keep apart.
std::string program_target_spec(const build_texts& texts, const std::string& execution_level);

// TEXT (UTF-8) as a folder name Windows keeps as written and a template
// reads as plain text: without the characters Windows refuses in names and
// without braces, without leading spaces and trailing dots and spaces, a
// device name (CON, nul.txt, COM1, ...) with '_' after its stem, and at
// most 64 characters. Empty when nothing is left.
std::string safe_folder_name(const std::string& text);
