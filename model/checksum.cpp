#include "model/checksum.hpp"

namespace kt450::ChecksumHelper {

std::uint16_t Modbus(ByteSpan bytes) {
  std::uint16_t crc = 0xFFFF;
  for (const std::uint8_t byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 1) != 0 ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001)
                           : static_cast<std::uint16_t>(crc >> 1);
    }
  }
  return crc;
}

std::pair<std::uint8_t, std::uint8_t> GetChecksum(ByteSpan bytes) {
  const std::uint16_t crc = Modbus(bytes);
  return {static_cast<std::uint8_t>(crc >> 8), static_cast<std::uint8_t>(crc & 0xFF)};
}

Bytes AppendChecksum(ByteSpan bytes) {
  const auto [high, low] = GetChecksum(bytes);
  Bytes frame(bytes.begin(), bytes.end());
  frame.push_back(high);
  frame.push_back(low);
  return frame;
}

bool IsModbusChecksumComplete(ByteSpan bytes) {
  if (bytes.size() < 3) return false;
  const auto [high, low] = GetChecksum(bytes.first(bytes.size() - 2));
  return bytes[bytes.size() - 2] == high && bytes[bytes.size() - 1] == low;
}

}  // namespace kt450::ChecksumHelper
