// The commands of a settings import: the standard frames, the members that
// depend on the firmware, and the members an export leaves absent.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "device/settings_merge.hpp"
#include "model/buffers.hpp"
#include "model/errors.hpp"
#include "model/frames.hpp"
#include "tests/model/print_to.hpp"

namespace kt450::SettingsMerge {
namespace {

using Version = std::optional<std::pair<int, int>>;

FirmwareVersion Firmware(int major, int minor) {
  FirmwareVersion version;
  version.VersionMajor = static_cast<std::uint8_t>(major);
  version.VersionMinor = static_cast<std::uint8_t>(minor);
  return version;
}

std::optional<FirmwareVersion> Source(Version version) {
  if (!version) return std::nullopt;
  return Firmware(version->first, version->second);
}

TEST(SettingsMerge, MergeCorvaneOptionDecidesKeyEventsAndOverrideFranceByFirmware) {
  struct Case {
    int deviceMinor;
    Version source;
    int value;
    int other;
    int expected;
  };
  const Case cases[] = {
      {16, std::nullopt, 0xC1, 0x01, 0x01},  // both bits from the interlock's own frame
      {16, {{4, 16}}, 0xC1, 0x01, 0xC1},     // a source that knows both keeps them
      {10, {{4, 16}}, 0xC1, 0x01, 0x41},     // OverrideFrance needs the device at 4.14
      {16, std::nullopt, 0x01, 0xC0, 0xC1},  // copied from other, also when value lacks them
      {16, {{4, 10}}, 0x41, 0x80, 0xC1},     // KeyEvents from value, OverrideFrance from other
      {16, {{4, 10}}, 0x81, 0x40, 0x01},
      {7, {{4, 16}}, 0xFF, 0xFF, 0x3F},  // a device before 4.8 has neither
      {14, {{4, 13}}, 0x3F, 0x80, 0xBF},
      {83, {{4, 16}}, 0xC1, 0xC1, 0x01},  // 4.83 passes no gate
      {16, {{4, 83}}, 0xC1, 0x01, 0x01},  // nor does a source on 4.83
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "device 4." << c.deviceMinor << " value " << c.value << " other " << c.other);
    EXPECT_EQ(
        MergeCorvaneOption(static_cast<std::uint8_t>(c.value), static_cast<std::uint8_t>(c.other),
                           Firmware(4, c.deviceMinor), Source(c.source)),
        c.expected);
  }
}

TEST(SettingsMerge, ResolveCalibrationLevelKeepsBac003ForSourcesBefore417) {
  using L = CalibrationLevel;
  const auto unset = static_cast<L>(0xFF);
  struct Case {
    int deviceMinor;
    Version source;
    L value;
    L current;
    std::optional<L> expected;
  };
  const Case cases[] = {
      {17, std::nullopt, L::BAC01, L::BAC003, L::BAC003},
      {17, {{4, 17}}, L::BAC01, L::BAC003, L::BAC01},
      {12, std::nullopt, L::BAC01, L::BAC003, std::nullopt},
      {18, {{4, 16}}, L::BAC01, L::BAC005, L::BAC01},
      {16, std::nullopt, L::BAC01, L::BAC003, L::BAC01},  // below 4.17 the value is kept
      {13, std::nullopt, unset, L::BAC01, L::BAC005},
      {18, std::nullopt, unset, L::BAC01, L::BAC005},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "device 4." << c.deviceMinor);
    EXPECT_EQ(
        ResolveCalibrationLevel(c.value, c.current, Firmware(4, c.deviceMinor), Source(c.source)),
        c.expected);
  }
}

TEST(SettingsMerge, OnlyAnUnsetSecondRetestTimeIsReplaced) {
  EXPECT_EQ(OverrideTimeRetest2IfOutOfRange(std::uint8_t{255}), std::optional<std::uint8_t>(0));
  EXPECT_EQ(OverrideTimeRetest2IfOutOfRange(std::uint8_t{254}), std::optional<std::uint8_t>(254));
  EXPECT_EQ(OverrideTimeRetest2IfOutOfRange(std::uint8_t{0}), std::optional<std::uint8_t>(0));
  EXPECT_EQ(OverrideTimeRetest2IfOutOfRange(std::nullopt), std::nullopt);
}

// The export's six frames in its order, the clock (index 4) among them.
std::vector<std::optional<Bytes>> SixFrames() {
  std::vector<std::optional<Bytes>> frames;
  for (std::uint8_t i = 0; i < 6; ++i) frames.push_back(Bytes{0x02, 0x10, i, 0x03});
  return frames;
}

TEST(SettingsMerge, StandardFramesGetTheIdentifiersOfTheirReadRepliesAndLeaveTheClockOut) {
  const StandardFrames frames = ReadStandardFrames(SixFrames());
  EXPECT_EQ(frames.Configuration, (Bytes{0x02, Frames::ConfigurationReply, 0, 0x03}));
  EXPECT_EQ(frames.EndService, (Bytes{0x02, Frames::LastServiceReply, 1, 0x03}));
  EXPECT_EQ(frames.Alternatives, (Bytes{0x02, Frames::AlternativesReply, 2, 0x03}));
  EXPECT_EQ(frames.Gyroscope, (Bytes{0x02, Frames::GyroscopeReply, 3, 0x03}));
  EXPECT_EQ(frames.Conditions, (Bytes{0x02, Frames::ConditionsReply, 5, 0x03}));

  // A frame too short to hold an identifier is passed on as it is, an
  // empty one stays empty, and what follows the six is not looked at.
  auto shortOnes = SixFrames();
  shortOnes[0] = Bytes{0x02};
  shortOnes[3] = Bytes{};
  shortOnes.push_back(std::nullopt);
  const StandardFrames kept = ReadStandardFrames(shortOnes);
  EXPECT_EQ(kept.Configuration, Bytes{0x02});
  EXPECT_EQ(kept.Gyroscope, Bytes{});
}

TEST(SettingsMerge, StandardFramesNeedSixEntriesNoneOfThemNull) {
  struct Case {
    std::size_t count;
    std::optional<std::size_t> null;
    const char* message;
  };
  const Case cases[] = {
      {0, std::nullopt, "Standard settings hold fewer than 6 frames"},
      {5, std::nullopt, "Standard settings hold fewer than 6 frames"},
      {5, 0, "Standard settings hold fewer than 6 frames"},
      {6, 0, "Frame 0 of the standard settings is null"},
      {6, 4, "Frame 4 of the standard settings is null"},  // the clock frame too
      {6, 5, "Frame 5 of the standard settings is null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto frames = SixFrames();
    frames.resize(c.count);
    if (c.null) frames[*c.null].reset();
    try {
      ReadStandardFrames(frames);
      ADD_FAILURE() << "no error";
    } catch (const InvalidOperationException& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

// A set-conditions frame holds 0xFF for each flag its command left out: read
// back, such a flag is absent and the step reads the interlock's conditions
// first, so that the write keeps what the interlock holds.
TEST(SettingsMerge, FlagsLeftOutOfAConditionsFrameStayAbsent) {
  const SetConditionsCommand full{.Mode = Mode::Normal,
                                  .TimeRetest = 15,
                                  .Bypass = 1,
                                  .NoPower = 2,
                                  .RetestRefuse = 3,
                                  .RetestFail = 4,
                                  .StartFail = 5,
                                  .CalibrationLevel = CalibrationLevel::BAC01,
                                  .TimeRetest2 = 20,
                                  .AllowedTimeBlock = true,
                                  .Gprs = true,
                                  .RetestRequiredAfterEngineIsTurnedOff = true,
                                  .NeedBreathTestDuringOverridePeriod = true};
  SetConditionsCommand sparse = full;
  sparse.AllowedTimeBlock.reset();
  sparse.Gprs.reset();
  sparse.RetestRequiredAfterEngineIsTurnedOff.reset();
  sparse.NeedBreathTestDuringOverridePeriod.reset();

  const Parser parser;
  for (const auto& [command, absent] : {std::pair{full, false}, std::pair{sparse, true}}) {
    SCOPED_TRACE(absent ? "flags left out" : "every flag set");
    auto frames = SixFrames();
    frames[5] = Buffers::GetSetConditionCommand(command);
    const auto step = ConditionsStep(std::nullopt, ReadStandardFrames(frames).Conditions, parser,
                                     Firmware(4, 18), Firmware(4, 18));
    ASSERT_TRUE(step);
    const std::optional<bool> flag = absent ? std::nullopt : std::optional<bool>(true);
    EXPECT_EQ(step->Write.AllowedTimeBlock, flag);
    EXPECT_EQ(step->Write.Gprs, flag);
    EXPECT_EQ(step->Write.RetestRequiredAfterEngineIsTurnedOff, flag);
    EXPECT_EQ(step->Write.NeedBreathTestDuringOverridePeriod, flag);
    EXPECT_EQ(step->Write.TimeRetest2, 20);
    EXPECT_EQ(step->ReadsCurrentFirst, absent);
  }
  // No conditions in either source: nothing to write.
  EXPECT_FALSE(ConditionsStep(std::nullopt, Bytes{}, parser, Firmware(4, 18), std::nullopt));
}
}  // namespace
}  // namespace kt450::SettingsMerge
