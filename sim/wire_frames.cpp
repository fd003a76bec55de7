#include "sim/wire_frames.hpp"

namespace kt450::sim {

std::uint16_t Crc16Modbus(std::span<const std::uint8_t> bytes) {
  std::uint16_t crc = 0xFFFF;
  for (std::uint8_t byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001)
                      : static_cast<std::uint16_t>(crc >> 1);
    }
  }
  return crc;
}

void AppendChecksum(Bytes& bytes) {
  std::uint16_t crc = Crc16Modbus(bytes);
  bytes.push_back(static_cast<std::uint8_t>(crc >> 8));
  bytes.push_back(static_cast<std::uint8_t>(crc & 0xFF));
}

Bytes MakeFrame(std::uint8_t identifier, std::span<const std::uint8_t> payload) {
  Bytes frame;
  frame.reserve(payload.size() + 5);
  frame.push_back(kStartByte);
  frame.push_back(identifier);
  frame.push_back(static_cast<std::uint8_t>(payload.size()));
  frame.insert(frame.end(), payload.begin(), payload.end());
  AppendChecksum(frame);
  return frame;
}

bool EndsInChecksum(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 3) return false;
  std::uint16_t crc = Crc16Modbus(bytes.first(bytes.size() - 2));
  return bytes[bytes.size() - 2] == (crc >> 8) && bytes[bytes.size() - 1] == (crc & 0xFF);
}

}  // namespace kt450::sim
