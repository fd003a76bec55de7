#pragma once
// Frames travel as plain byte vectors; parsers read them through spans so that
// a fuzzer, a table test or the serial medium can hand over any buffer.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kt450 {

using Bytes = std::vector<std::uint8_t>;
using ByteSpan = std::span<const std::uint8_t>;

// The first four bytes as an unsigned 32-bit number, low byte first.
inline std::uint32_t LittleEndian32(ByteSpan bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// The bytes as decimal numbers joined by `separator`, the form log lines use.
inline std::string FormatBytes(ByteSpan bytes, std::string_view separator) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) text += separator;
    text += std::to_string(bytes[i]);
  }
  return text;
}

}  // namespace kt450
