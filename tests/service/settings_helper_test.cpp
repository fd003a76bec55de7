// The firmware adaptations of the settings import and its reading of the
// override PIN text.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "model/errors.hpp"
#include "service/settings_helper.hpp"
#include "service/settings_import.hpp"
#include "tests/model/print_to.hpp"

namespace kt450::service {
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

TEST(SettingsHelper, MergeCorvaneOptionDecidesKeyEventsAndOverrideFranceByFirmware) {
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
    EXPECT_EQ(SettingsHelper::MergeCorvaneOption(static_cast<std::uint8_t>(c.value),
                                                 static_cast<std::uint8_t>(c.other),
                                                 Firmware(4, c.deviceMinor), Source(c.source)),
              c.expected);
  }
}

TEST(SettingsHelper, ResolveCalibrationLevelKeepsBac003ForSourcesBefore417) {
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
    EXPECT_EQ(SettingsHelper::ResolveCalibrationLevel(c.value, c.current,
                                                      Firmware(4, c.deviceMinor), Source(c.source)),
              c.expected);
  }
}

TEST(SettingsImportHelpers, OnlyAnUnsetSecondRetestTimeIsReplaced) {
  EXPECT_EQ(OverrideTimeRetest2IfOutOfRange(std::uint8_t{255}), std::optional<std::uint8_t>(0));
  EXPECT_EQ(OverrideTimeRetest2IfOutOfRange(std::uint8_t{254}), std::optional<std::uint8_t>(254));
  EXPECT_EQ(OverrideTimeRetest2IfOutOfRange(std::uint8_t{0}), std::optional<std::uint8_t>(0));
  EXPECT_EQ(OverrideTimeRetest2IfOutOfRange(std::nullopt), std::nullopt);
}

TEST(SettingsImportHelpers, OverridingPincodeReadsAsASigned16BitInteger) {
  struct Case {
    std::string text;
    std::optional<int> expected;  // none: the error named below
    const char* error;
  };
  const char* format = "The input string was not in a correct format.";
  const char* overflow = "Value was either too large or too small for an Int16.";
  const Case cases[] = {
      {"1234", 1234, nullptr},
      {" \t 42 \r\n", 42, nullptr},
      {"+7", 7, nullptr},
      {"-7", -7, nullptr},
      {"-0", 0, nullptr},
      {"0009999", 9999, nullptr},
      {"32767", 32767, nullptr},
      {"-32768", -32768, nullptr},
      {"32768", std::nullopt, overflow},
      {"-32769", std::nullopt, overflow},
      {"99999999999999999999", std::nullopt, overflow},
      {"abcd", std::nullopt, format},
      {"12a", std::nullopt, format},
      {"99999x", std::nullopt, format},  // a malformed text is a format error, however long
      {"1 2", std::nullopt, format},
      {"1,000", std::nullopt, format},
      {"1.0", std::nullopt, format},
      {"- 1", std::nullopt, format},
      {"+-1", std::nullopt, format},
      {"-", std::nullopt, format},
      {"", std::nullopt, format},
      {"0x10", std::nullopt, format},
      {"\xC2\xA0"
       "12",
       std::nullopt, format},  // no-break space is not allowed around digits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("text '" + c.text + "'");
    if (c.expected) {
      EXPECT_EQ(ParseOverridingPincode(c.text), *c.expected);
      continue;
    }
    try {
      ParseOverridingPincode(c.text);
      ADD_FAILURE() << "no error";
    } catch (const FormatException& e) {
      EXPECT_EQ(c.error, format);
      EXPECT_STREQ(e.what(), format);
    } catch (const OverflowException& e) {
      EXPECT_EQ(c.error, overflow);
      EXPECT_STREQ(e.what(), overflow);
    }
  }
}

}  // namespace
}  // namespace kt450::service
