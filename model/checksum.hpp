#pragma once
// CRC-16/MODBUS over a frame. Unlike Modbus RTU, the interlock sends the
// checksum's high byte first.

#include <cstdint>
#include <utility>

#include "model/bytes.hpp"

namespace kt450::ChecksumHelper {

std::uint16_t Modbus(ByteSpan bytes);
// (high byte, low byte) of the checksum of all bytes.
std::pair<std::uint8_t, std::uint8_t> GetChecksum(ByteSpan bytes);
// The bytes followed by the checksum's high byte, then its low byte.
Bytes AppendChecksum(ByteSpan bytes);
// True when the whole collection ends in the checksum of the bytes before its
// last two; stray bytes before a frame or after it make it false.
bool IsModbusChecksumComplete(ByteSpan bytes);

}  // namespace kt450::ChecksumHelper
