#include "sim/wire_frames.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/sim/line_client.hpp"

namespace kt450::sim {
namespace {

using namespace fixture;

TEST(SimulatorChecksum, GivesThePublishedCheckValue) {
  std::string digits = "123456789";
  EXPECT_EQ(Crc16Modbus(Bytes(digits.begin(), digits.end())), 0x4B37);
  EXPECT_EQ(Crc16Modbus(Bytes{}), 0xFFFF);
}

// The interlock's fixed request frames, as the service stores them: the
// simulator's arithmetic must close each of them exactly so.
TEST(SimulatorChecksum, ClosesTheFixedRequestFramesAsTheyAreStored) {
  const char* frames[] = {
      "02 40 01 01 18 C0",    "02 46 00 60 E2",
      "02 E1 00 50 98",       "02 84 00 00 B3",
      "02 43 00 30 E1",       "02 E0 00 C0 99",
      "02 42 00 A0 E0",       "02 45 00 90 E2",
      "02 49 00 90 E7",       "02 44 05 02 00 00 00 00 43 BC",
      "02 50 00 00 EC",       "02 5F 00 F0 E9",
      "02 D4 00 00 8F",       "02 D3 00 30 8D",
      "02 D2 02 01 12 E5 44", "02 5D 03 01 F5 03 E1 BA",
  };
  for (const char* text : frames) {
    SCOPED_TRACE(text);
    Bytes frame = Hex(text);
    Bytes payload(frame.begin() + 3, frame.end() - 2);
    EXPECT_EQ(MakeFrame(frame[1], payload), frame);
    EXPECT_TRUE(EndsInChecksum(frame));
  }
}

TEST(SimulatorChecksum, FindsTheChecksumOnlyAtTheVeryEnd) {
  EXPECT_TRUE(EndsInChecksum(Hex("02 E1 00 50 98")));
  EXPECT_FALSE(EndsInChecksum(Hex("02 E1 00 98 50")));     // low byte first
  EXPECT_FALSE(EndsInChecksum(Hex("02 E1 00 50 98 00")));  // a byte behind it
  EXPECT_FALSE(EndsInChecksum(Hex("50 98")));
}

}  // namespace
}  // namespace kt450::sim
