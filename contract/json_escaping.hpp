#pragma once
// JSON string literals in the two escaping modes of the channels.

#include <string>
#include <string_view>

#include "contract/json_channel.hpp"

namespace kt450 {

// Appends `text` as a quoted JSON string. `text` is taken as UTF-8; a byte
// sequence that is not UTF-8 is written as U+FFFD, so the output is always
// valid UTF-8 JSON whatever an error text happens to carry.
void AppendJsonString(std::string& out, std::string_view text, JsonEscaping escaping);

}  // namespace kt450
