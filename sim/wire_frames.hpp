#pragma once
// The interlock's frames: 0x02, identifier, payload length, payload, and a
// CRC-16/MODBUS checksum sent high byte first. The simulator keeps its own
// copy of this arithmetic so that a fault in the service's codec cannot hide
// behind the same fault in its test fixture.

#include <cstdint>
#include <span>

#include "sim/hex_bytes.hpp"

namespace kt450::sim {

inline constexpr std::uint8_t kStartByte = 0x02;

std::uint16_t Crc16Modbus(std::span<const std::uint8_t> bytes);

// Appends the checksum of `bytes`, high byte first.
void AppendChecksum(Bytes& bytes);

// A whole frame: start byte, identifier, payload length, payload, checksum.
Bytes MakeFrame(std::uint8_t identifier, std::span<const std::uint8_t> payload);

// True when the last two bytes are the checksum of all the bytes before them.
bool EndsInChecksum(std::span<const std::uint8_t> bytes);

}  // namespace kt450::sim
