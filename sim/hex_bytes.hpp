#pragma once
// Byte strings and their hexadecimal text, as the simulator's transcript and
// control commands show them.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kt450::sim {

using Bytes = std::vector<std::uint8_t>;

// Upper-case pairs separated by single blanks: "02 E1 00 50 98".
std::string ToHex(std::span<const std::uint8_t> bytes);

// Accepts pairs with or without blanks between them ("02E1 00"); absent when
// the text holds anything but hexadecimal digits and blanks or an odd digit.
std::optional<Bytes> ParseHex(std::string_view text);

}  // namespace kt450::sim
