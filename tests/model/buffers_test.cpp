#include "model/buffers.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "model/checksum.hpp"
#include "model/errors.hpp"

namespace kt450 {
namespace {

using namespace Buffers;

// Expected frames were worked out by hand from the layouts, their checksums
// with a separate CRC-16/MODBUS implementation.
struct FrameCase {
  std::string name;
  Bytes built;
  Bytes expected;
};

void ExpectFrames(const std::vector<FrameCase>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(::testing::PrintToString(c.built), ::testing::PrintToString(c.expected)) << c.name;
  }
}

TEST(RequestFrames, FixedFrames) {
  ExpectFrames({
      {"get details", GetDetailsFrame(), {0x02, 0x40, 0x01, 0x01, 0x18, 0xC0}},
      {"get info", GetInfoFrame(), {0x02, 0x46, 0x00, 0x60, 0xE2}},
      {"type query", TypeQueryFrame(), {0x02, 0xE1, 0x00, 0x50, 0x98}},
      {"reboot", RebootFrame(), {0x02, 0x84, 0x00, 0x00, 0xB3}},
      {"get configuration", GetConfigurationFrame(), {0x02, 0x43, 0x00, 0x30, 0xE1}},
      {"get conditions", GetConditionsFrame(), {0x02, 0xE0, 0x00, 0xC0, 0x99}},
      {"get options", GetAlternativesFrame(), {0x02, 0x42, 0x00, 0xA0, 0xE0}},
      {"get last service", GetLastServiceFrame(), {0x02, 0x45, 0x00, 0x90, 0xE2}},
      {"get gyroscope", GetGyroscopeFrame(), {0x02, 0x49, 0x00, 0x90, 0xE7}},
      {"read log", ReadLogFrame(), {0x02, 0x44, 0x05, 0x02, 0x00, 0x00, 0x00, 0x00, 0x43, 0xBC}},
      {"delete log", DeleteLogFrame(), {0x02, 0x50, 0x00, 0x00, 0xEC}},
      {"enter boot loader", EnterBootLoaderFrame(), {0x02, 0x5F, 0x00, 0xF0, 0xE9}},
      {"get language result", GetLanguageResultFrame(), {0x02, 0xD4, 0x00, 0x00, 0x8F}},
      {"language version query", LanguageVersionQuery(), {0x02, 0xD3, 0x00}},
      {"language version query closed",
       ChecksumHelper::AppendChecksum(LanguageVersionQuery()),
       {0x02, 0xD3, 0x00, 0x30, 0x8D}},
  });
}

TEST(RequestFrames, BuiltFrames) {
  const auto march5 = DateTime::Create(2024, 3, 5, 14, 7, 9);
  ExpectFrames({
      {"diagnostics buzz relay",
       GetDiagnosticsCommand(true, true),
       {0x02, 0x5E, 0x03, 0x01, 0x01, 0x01, 0xE0, 0x39}},
      {"diagnostics none",
       GetDiagnosticsCommand(false, false),
       {0x02, 0x5E, 0x03, 0x01, 0x00, 0x00, 0xB0, 0xF9}},
      {"diagnostics buzz only",
       GetDiagnosticsCommand(true, false),
       {0x02, 0x5E, 0x03, 0x01, 0x01, 0x00, 0x20, 0xF8}},
      {"set time",
       GetSetTimeBuffer(march5),
       {0x02, 0x5A, 0x06, 0x18, 0x03, 0x05, 0x0E, 0x07, 0x09, 0x32, 0x14}},
      {"set time keeps the given zone",
       GetSetTimeBuffer(DateTime::Create(1999, 12, 31, 23, 59, 58, 5'000'000, DateTimeKind::Utc)),
       {0x02, 0x5A, 0x06, 0x63, 0x0C, 0x1F, 0x17, 0x3B, 0x3A, 0xB2, 0xCD}},
      {"set details",
       GetSetDetailsCommand("HS123456", "CB654321", ProgramVariant::Commercial, Change::Pairing),
       {0x02, 0x51, 0x13, 0x01, 0x02, 0x02, 0x48, 0x53, 0x31, 0x32, 0x33, 0x34,
        0x35, 0x36, 0x43, 0x42, 0x36, 0x35, 0x34, 0x33, 0x32, 0x31, 0x98, 0x18}},
      {"set details, seven characters in eight bytes",
       GetSetDetailsCommand("HS1234\xC3\xA9", "CB654321", ProgramVariant::Offender, Change::None),
       {0x02, 0x51, 0x13, 0x00, 0x01, 0x02, 0x48, 0x53, 0x31, 0x32, 0x33, 0x34,
        0xC3, 0xA9, 0x43, 0x42, 0x36, 0x35, 0x34, 0x33, 0x32, 0x31, 0x0A, 0xDD}},
      {"set options",
       GetSetAlternativesCommand({.TestUnit = TestUnit::Milligrams100Liters,
                                  .TestMode = TestMode::PassOrFail,
                                  .AlarmDensity = 0x30,
                                  .BlowAmount = BlowAmount::L115,
                                  .ServiceFix = 0x1234}),
       {0x02, 0x5B, 0x0A, 0x05, 0x02, 0x00, 0x19, 0x30, 0x03, 0x00, 0x00, 0x34, 0x12, 0xE6, 0x56}},
      {"set configuration",
       GetSetConfigurationCommand({.DataStorage = DataStorage::SaveEvent,
                                   .Retest1 = 2,
                                   .Retest2 = 3,
                                   .MultiRetest1 = 4,
                                   .MultiRetest2 = 5,
                                   .FirstBlockingTime = 6,
                                   .SecondBlockingTime = 7,
                                   .EarlyServiceRecall = true,
                                   .StartPeriod = 0x1234,
                                   .RestartPeriod = 0x5678,
                                   .LockOut = true,
                                   .LockOutWarning = 8,
                                   .Circumvention = Circumvention::BlowSuckBlow,
                                   .EarlyServiceReset = true,
                                   .OEMVersion = 9,
                                   .CorvaneOption = static_cast<CorvaneOption>(0xC1)}),
       {0x02, 0x55, 0x13, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x01, 0x34,
        0x12, 0x78, 0x56, 0x01, 0x08, 0x02, 0x00, 0x01, 0x09, 0xC1, 0xB7, 0x1F}},
      {"set configuration, early service recall absent",
       GetSetConfigurationCommand({.DataStorage = DataStorage::ResetEventStorageSpace,
                                   .Retest1 = 0,
                                   .Retest2 = 0,
                                   .MultiRetest1 = 0,
                                   .MultiRetest2 = 0,
                                   .FirstBlockingTime = 0,
                                   .SecondBlockingTime = 0,
                                   .EarlyServiceRecall = std::nullopt,
                                   .StartPeriod = 0,
                                   .RestartPeriod = 0,
                                   .LockOut = false,
                                   .LockOutWarning = 0,
                                   .Circumvention = Circumvention::Blow,
                                   .EarlyServiceReset = false,
                                   .OEMVersion = 0,
                                   .CorvaneOption = CorvaneOption::None}),
       {0x02, 0x55, 0x13, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xCA, 0x0E}},
      {"set conditions, allowed time block before gprs",
       GetSetConditionCommand({.Mode = Mode::CANLIN,
                               .TimeRetest = 2,
                               .Bypass = 3,
                               .NoPower = 4,
                               .RetestRefuse = 5,
                               .RetestFail = 6,
                               .StartFail = 7,
                               .CalibrationLevel = CalibrationLevel::BAC003,
                               .TimeRetest2 = 8,
                               .AllowedTimeBlock = true,
                               .Gprs = false,
                               .RetestRequiredAfterEngineIsTurnedOff = true,
                               .NeedBreathTestDuringOverridePeriod = false}),
       {0x02, 0xD0, 0x28, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x02, 0x08, 0x01, 0x00, 0x01,
        0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x43, 0xBA}},
      {"set conditions, optional values absent",
       GetSetConditionCommand({.Mode = Mode::Normal,
                               .TimeRetest = 10,
                               .Bypass = 11,
                               .NoPower = 12,
                               .RetestRefuse = 13,
                               .RetestFail = 14,
                               .StartFail = 15,
                               .CalibrationLevel = std::nullopt,
                               .TimeRetest2 = std::nullopt,
                               .AllowedTimeBlock = std::nullopt,
                               .Gprs = std::nullopt,
                               .RetestRequiredAfterEngineIsTurnedOff = std::nullopt,
                               .NeedBreathTestDuringOverridePeriod = std::nullopt}),
       {0x02, 0xD0, 0x28, 0x00, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x31, 0xA3}},
      {"set gyroscope",
       GetSetGyroCommand(2, 200, 0, 20, 5),
       {0x02, 0x5C, 0x05, 0x02, 0xC8, 0x00, 0x14, 0x05, 0x21, 0xD5}},
      {"set gyroscope from its command",
       GetSetGyroCommand(SetGyroscopeCommand{.Sensitivity = GyroscopeSensitivity::Normal}),
       {0x02, 0x5C, 0x05, 0x02, 0xC8, 0x00, 0x14, 0x05, 0x21, 0xD5}},
      {"end service",
       GetSetEndServiceCommand({.Pincode = 1234,
                                .OverridePincodeTime = 0x0102,
                                .OverridePincodeActive = true,
                                .EnginePincode = 5678,
                                .EnginePincodeActive = true,
                                .ServiceTime = march5,
                                .Variant = ServiceVariant::Service}),
       {0x02, 0x56, 0x12, 0x18, 0x03, 0x05, 0x0E, 0x07, 0x01, 0x01, 0x02, 0x01,
        0x01, 0x02, 0x03, 0x04, 0x01, 0x05, 0x06, 0x07, 0x08, 0x76, 0x39}},
      {"end service, one-digit pin and no engine pin",
       GetSetEndServiceCommand({.Pincode = 7,
                                .OverridePincodeTime = 0,
                                .OverridePincodeActive = false,
                                .EnginePincode = std::nullopt,
                                .EnginePincodeActive = std::nullopt,
                                .ServiceTime = DateTime::Create(2000, 1, 1),
                                .Variant = ServiceVariant::None}),
       {0x02, 0x56, 0x12, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0F, 0x50}},
      {"set language version",
       GetSetLanguageVersionCommand(0x01, 0x12),
       {0x02, 0xD2, 0x02, 0x01, 0x12, 0xE5, 0x44}},
      {"calibration status acknowledgement",
       GetCalibrationStatusResponse(march5),
       {0x02, 0x21, 0x0B, 0x00, 0x00, 0x18, 0x03, 0x05, 0x0E, 0x07, 0x09, 0x00, 0x00, 0x00, 0x9E,
        0x38}},
  });
}

TEST(RequestFrames, CalibrationStartCarriesThePressure) {
  constexpr auto min = std::numeric_limits<std::int32_t>::min();
  constexpr auto max = std::numeric_limits<std::int32_t>::max();
  ExpectFrames({
      {"sea level",
       GetStartCalibrationCommand(0),
       {0x02, 0x5D, 0x03, 0x01, 0xF5, 0x03, 0xE1, 0xBA}},
      {"1000 m",
       GetStartCalibrationCommand(1000),
       {0x02, 0x5D, 0x03, 0x01, 0x82, 0x03, 0x11, 0x9D}},
      {"below sea level",
       GetStartCalibrationCommand(-1000),
       {0x02, 0x5D, 0x03, 0x01, 0x73, 0x04, 0x43, 0x99}},
      {"no air left",
       GetStartCalibrationCommand(44331),
       {0x02, 0x5D, 0x03, 0x01, 0x00, 0x00, 0xB0, 0xBD}},
      {"pressure not a number",
       GetStartCalibrationCommand(50000),
       {0x02, 0x5D, 0x03, 0x01, 0x00, 0x00, 0xB0, 0xBD}},
      {"largest altitude",
       GetStartCalibrationCommand(max),
       {0x02, 0x5D, 0x03, 0x01, 0x00, 0x00, 0xB0, 0xBD}},
      {"pressure beyond 32 bits saturates",
       GetStartCalibrationCommand(min),
       {0x02, 0x5D, 0x03, 0x01, 0x00, 0xFF, 0xF0, 0xFD}},
  });
}

TEST(RequestFrames, TypeQueryOnlyForHandsetsFrom411) {
  struct Case {
    std::uint8_t major, minor;
    KT450Variant unit;
    bool asked;
  };
  const Case cases[] = {
      {4, 11, KT450Variant::Handset, true},     {5, 0, KT450Variant::Handset, true},
      {4, 10, KT450Variant::Handset, false},    {4, 83, KT450Variant::Handset, false},
      {4, 18, KT450Variant::Controlbox, false}, {4, 18, KT450Variant::None, false},
  };
  for (const auto& c : cases) {
    Bytes command{0xAA};
    EXPECT_EQ(TryGetTypeCommand(c.major, c.minor, c.unit, command), c.asked)
        << int(c.major) << "." << int(c.minor);
    EXPECT_EQ(command, c.asked ? TypeQueryFrame() : Bytes{});
  }
}

TEST(RequestFrames, SerialNumbersMustBeEightBytes) {
  struct Case {
    std::string handset, controlbox, message;
  };
  const Case cases[] = {
      {"HS12345", "CB6543210", "Handset serial number is not 8 characters"},
      {"HS1234567", "CB654321", "Handset serial number is not 8 characters"},
      {"HS12345\xC3\xA9", "CB654321", "Handset serial number is not 8 characters"},
      {"", "CB654321", "Handset serial number is not 8 characters"},
      {"HS123456", "CB65432", "Control box serial number is not 8 characters"},
      {"HS123456", "CB65432\xC3\xA9", "Control box serial number is not 8 characters"},
  };
  for (const auto& c : cases) {
    try {
      GetSetDetailsCommand(c.handset, c.controlbox, ProgramVariant::None, Change::None);
      ADD_FAILURE() << c.handset << " / " << c.controlbox << " was accepted";
    } catch (const InterlockStateException& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
}

TEST(RequestFrames, PincodeDigits) {
  struct Case {
    std::int32_t pin;
    Bytes digits;
  };
  const Case cases[] = {
      {0, {0, 0, 0, 0}},   {7, {0, 0, 0, 7}},    {42, {0, 0, 4, 2}},
      {305, {0, 3, 0, 5}}, {1234, {1, 2, 3, 4}}, {9999, {9, 9, 9, 9}},
  };
  for (const auto& c : cases) EXPECT_EQ(PincodeToByteArray(c.pin), c.digits) << c.pin;
}

TEST(RequestFrames, PincodeOutsideFourDigitsIsRefused) {
  for (const std::int32_t pin : {-1, -5, 10000, 32767, -32768}) {
    EXPECT_THROW(PincodeToByteArray(pin), ArgumentOutOfRangeException) << pin;
    const auto pincode = static_cast<std::int16_t>(pin);
    EXPECT_THROW(GetSetEndServiceCommand({.Pincode = pincode,
                                          .OverridePincodeTime = 0,
                                          .OverridePincodeActive = false,
                                          .EnginePincode = std::nullopt,
                                          .EnginePincodeActive = std::nullopt,
                                          .ServiceTime = DateTime(),
                                          .Variant = ServiceVariant::Service}),
                 ArgumentOutOfRangeException)
        << pin;
    EXPECT_THROW(GetSetEndServiceCommand({.Pincode = 1234,
                                          .OverridePincodeTime = 0,
                                          .OverridePincodeActive = false,
                                          .EnginePincode = pincode,
                                          .EnginePincodeActive = true,
                                          .ServiceTime = DateTime(),
                                          .Variant = ServiceVariant::Service}),
                 ArgumentOutOfRangeException)
        << pin;
  }
}

TEST(RequestFrames, LanguagePackInBlocksOf128) {
  Bytes pack(129);
  for (std::size_t i = 0; i < pack.size(); ++i) pack[i] = static_cast<std::uint8_t>(i + 1);

  const auto frames = GetUpdateLanguagePackCommands(pack);
  ASSERT_EQ(frames.size(), 2u);
  for (std::size_t block = 0; block < frames.size(); ++block) {
    const auto& frame = frames[block];
    ASSERT_EQ(frame.size(), 141u);
    EXPECT_TRUE(ChecksumHelper::IsModbusChecksumComplete(frame));
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 11),
              (Bytes{0x02, 0xD1, 0x88, static_cast<std::uint8_t>(block), 0, 0, 0, 2, 0, 0, 0}));
  }
  EXPECT_EQ(Bytes(frames[0].begin() + 11, frames[0].begin() + 139),
            Bytes(pack.begin(), pack.begin() + 128));
  Bytes last(128, 0);
  last[0] = 129;
  EXPECT_EQ(Bytes(frames[1].begin() + 11, frames[1].begin() + 139), last);

  EXPECT_EQ(GetUpdateLanguagePackCommands(Bytes(128, 0x55)).size(), 1u);
  EXPECT_TRUE(GetUpdateLanguagePackCommands(Bytes{}).empty());
  const auto many = GetUpdateLanguagePackCommands(Bytes(300 * 128, 0));
  ASSERT_EQ(many.size(), 300u);
  EXPECT_EQ(Bytes(many[299].begin() + 3, many[299].begin() + 11),
            (Bytes{0x2B, 0x01, 0, 0, 0x2C, 0x01, 0, 0}));
}

}  // namespace
}  // namespace kt450
