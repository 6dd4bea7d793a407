// The executable or payload file that `onefile list`, `extract` and `info`
// read: mapped, not copied, so that the decoder's window is the only large
// buffer and the pages of the input go back to the system as it is read.
#pragma once

#include "tools/archive/payload_reader.h"

#include <functional>
#include <string>
#include <string_view>

// Maps INPUT_PATH, finds its payload and hands both to USE. The mapping is
// let go afterwards, also when USE or the search fails.
void with_mapped_payload(const std::string& input_path,
                         const std::function<void(std::string_view input, const payload_view& payload)>& use);

// Writes to standard output the text DESCRIBE makes of the input, only once
// it is whole: a damaged input prints nothing. WHAT names the text in the
// failure to write it ("cannot write the WHAT").
void print_payload_text(const std::string& input_path, const std::string& what,
                        const std::function<std::string(std::string_view input, const payload_view& payload)>& describe);
