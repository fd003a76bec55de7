#include "model/checksum.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace kt450 {
namespace {

using ChecksumHelper::AppendChecksum;
using ChecksumHelper::IsModbusChecksumComplete;

TEST(Checksum, PublishedCheckValue) {
  constexpr std::string_view digits = "123456789";
  const Bytes bytes(digits.begin(), digits.end());
  EXPECT_EQ(ChecksumHelper::Modbus(bytes), 0x4B37);
  EXPECT_EQ(ChecksumHelper::GetChecksum(bytes),
            (std::pair<std::uint8_t, std::uint8_t>(0x4B, 0x37)));
}

TEST(Checksum, AppendPutsTheHighByteFirst) {
  struct Case {
    Bytes input;
    Bytes expected;
  };
  const Case cases[] = {
      {{0x02, 0xE1, 0x00}, {0x02, 0xE1, 0x00, 0x50, 0x98}},
      {{0x02, 0x43, 0x00}, {0x02, 0x43, 0x00, 0x30, 0xE1}},
      {{0x02, 0xD3, 0x00}, {0x02, 0xD3, 0x00, 0x30, 0x8D}},
      {{}, {0xFF, 0xFF}},
  };
  for (const auto& c : cases) EXPECT_EQ(AppendChecksum(c.input), c.expected);
}

TEST(Checksum, CompletenessCoversTheWholeCollection) {
  struct Case {
    Bytes bytes;
    bool complete;
  };
  const Case cases[] = {
      {{0x02, 0xE1, 0x00, 0x50, 0x98}, true},
      {{0x02, 0xE1, 0x00, 0x98, 0x50}, false},        // low byte first
      {{0x02, 0xE1, 0x00, 0x50, 0x98, 0x00}, false},  // a byte behind the frame
      {{0x00, 0x02, 0xE1, 0x00, 0x50, 0x98}, false},  // a byte before it
      {{0x02, 0xE1, 0x00, 0x50}, false},              // not all there yet
      {{0xFF, 0xFF}, false},                          // two bytes never suffice
      {{}, false},
      {AppendChecksum(Bytes{0x02}), true},  // three bytes: checksum of one
      {{0x02, 0x40, 0x01, 0x01, 0x18, 0xC0}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsModbusChecksumComplete(c.bytes), c.complete) << ::testing::PrintToString(c.bytes);
  }
}

}  // namespace
}  // namespace kt450
