// Settings documents store the frames that the builders make and read them
// back with the reply parsers after putting the reply's identifier into
// byte 1. These tests hold the two layouts together.

#include <gtest/gtest.h>

#include "model/buffers.hpp"
#include "model/parser.hpp"
#include "model/to_string.hpp"
#include "tests/model/print_to.hpp"

namespace kt450 {
namespace {

Bytes AsReply(Bytes frame, std::uint8_t id) {
  frame[1] = id;
  return frame;
}

FirmwareVersion Firmware(std::uint8_t major, std::uint8_t minor) {
  FirmwareVersion version;
  version.VersionMajor = major;
  version.VersionMinor = minor;
  return version;
}

const Parser parser;

TEST(SettingsFrames, ConfigurationReadsBackAsBuilt) {
  Configuration expected;
  expected.DataStorage = DataStorage::SaveEvent;
  expected.Retest1 = 11;
  expected.Retest2 = 12;
  expected.MultiRetest1 = 13;
  expected.MultiRetest2 = 14;
  expected.FirstBlockingTime = 15;
  expected.SecondBlockingTime = 16;
  expected.EarlyServiceRecall = true;
  expected.StartPeriod = 0xBEEF;
  expected.RestartPeriod = 0x0102;
  expected.LockOut = true;
  expected.LockOutWarning = 17;
  expected.Circumvention = Circumvention::BlowSuck;
  expected.EarlyServiceReset = true;
  expected.OEMVersion = 18;
  expected.CorvaneOption = static_cast<CorvaneOption>(0x61);
  const auto frame =
      Buffers::GetSetConfigurationCommand({.DataStorage = expected.DataStorage,
                                           .Retest1 = expected.Retest1,
                                           .Retest2 = expected.Retest2,
                                           .MultiRetest1 = expected.MultiRetest1,
                                           .MultiRetest2 = expected.MultiRetest2,
                                           .FirstBlockingTime = expected.FirstBlockingTime,
                                           .SecondBlockingTime = expected.SecondBlockingTime,
                                           .EarlyServiceRecall = expected.EarlyServiceRecall,
                                           .StartPeriod = expected.StartPeriod,
                                           .RestartPeriod = expected.RestartPeriod,
                                           .LockOut = expected.LockOut,
                                           .LockOutWarning = expected.LockOutWarning,
                                           .Circumvention = expected.Circumvention,
                                           .EarlyServiceReset = expected.EarlyServiceReset,
                                           .OEMVersion = expected.OEMVersion,
                                           .CorvaneOption = expected.CorvaneOption});
  EXPECT_EQ(parser.ParseConfiguration(AsReply(frame, 0x63), Firmware(4, 18)), expected);
}

TEST(SettingsFrames, ConditionsReadBackAsBuiltPerFirmware) {
  Conditions full;
  full.Mode = Mode::CANLIN;
  full.TimeRetest = 1;
  full.Bypass = 2;
  full.NoPower = 3;
  full.RetestRefuse = 4;
  full.RetestFail = 5;
  full.StartFail = 6;
  full.CalibrationLevel = CalibrationLevel::BAC01;
  full.TimeRetest2 = 7;
  full.Gprs = false;
  full.AllowedTimeBlock = true;
  full.RetestRequiredAfterEngineIsTurnedOff = true;
  full.NeedBreathTestDuringOverridePeriod = false;
  const auto frame = Buffers::GetSetConditionCommand(
      {.Mode = full.Mode,
       .TimeRetest = full.TimeRetest,
       .Bypass = full.Bypass,
       .NoPower = full.NoPower,
       .RetestRefuse = full.RetestRefuse,
       .RetestFail = full.RetestFail,
       .StartFail = full.StartFail,
       .CalibrationLevel = full.CalibrationLevel,
       .TimeRetest2 = full.TimeRetest2,
       .AllowedTimeBlock = full.AllowedTimeBlock,
       .Gprs = full.Gprs,
       .RetestRequiredAfterEngineIsTurnedOff = full.RetestRequiredAfterEngineIsTurnedOff,
       .NeedBreathTestDuringOverridePeriod = full.NeedBreathTestDuringOverridePeriod});
  EXPECT_EQ(parser.ParseConditions(AsReply(frame, 0xE0), Firmware(4, 18)), full);

  Conditions upTo413 = full;
  upTo413.TimeRetest2.reset();
  upTo413.Gprs.reset();
  upTo413.AllowedTimeBlock.reset();
  upTo413.RetestRequiredAfterEngineIsTurnedOff.reset();
  upTo413.NeedBreathTestDuringOverridePeriod.reset();
  EXPECT_EQ(parser.ParseConditions(AsReply(frame, 0xE0), Firmware(4, 13)), upTo413);
}

TEST(SettingsFrames, EndOfServiceReadsBackAsTheLastService) {
  const auto time = DateTime::Create(2024, 6, 7, 8, 9);
  const auto frame = Buffers::GetSetEndServiceCommand({.Pincode = 305,
                                                       .OverridePincodeTime = 720,
                                                       .OverridePincodeActive = true,
                                                       .EnginePincode = 9870,
                                                       .EnginePincodeActive = false,
                                                       .ServiceTime = time,
                                                       .Variant = ServiceVariant::ExtraSerice});
  Service expected;
  expected.Pincode = 305;
  expected.OverridePincodeTime = 720;
  expected.OverridePincodeActive = true;
  expected.EnginePincode = 9870;
  expected.EnginePincodeActive = false;
  expected.ServiceTime = time;
  EXPECT_EQ(parser.ParseService(AsReply(frame, 0x64)), expected);
}

TEST(SettingsFrames, OptionsAndGyroscopeReadBackAsBuilt) {
  Alternatives options;
  options.TestUnit = TestUnit::GramLiter;
  options.TestMode = TestMode::Value;
  options.AlarmDensity = 99;
  options.BlowAmount = BlowAmount::L120;
  options.ServiceFix = 0xA55A;
  const auto optionsFrame =
      Buffers::GetSetAlternativesCommand({.TestUnit = options.TestUnit,
                                          .TestMode = options.TestMode,
                                          .AlarmDensity = options.AlarmDensity,
                                          .BlowAmount = options.BlowAmount,
                                          .ServiceFix = options.ServiceFix});
  EXPECT_EQ(parser.ParseAlternatives(AsReply(optionsFrame, 0x62)), options);

  const auto gyroFrame = Buffers::GetSetGyroCommand(
      static_cast<std::uint8_t>(GyroscopeSensitivity::Soft), 200, 0, 20, 5);
  EXPECT_EQ(parser.ParseGyroscope(AsReply(gyroFrame, 0x67)).Sensitivity,
            GyroscopeSensitivity::Soft);
}

}  // namespace
}  // namespace kt450
