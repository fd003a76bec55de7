#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "model/enum_extensions.hpp"
#include "model/saturating.hpp"
#include "model/version.hpp"

namespace kt450 {
namespace {

TEST(FirmwareGate, ComparesInVersionOrderAndRejects483) {
  struct Case {
    int requiredMajor, requiredMinor, major, minor;
    bool passes;
  };
  const Case cases[] = {
      {4, 13, 4, 13, true},  {4, 13, 4, 14, true},  {4, 13, 5, 0, true},  {4, 13, 4, 12, false},
      {4, 13, 3, 20, false}, {4, 13, 4, 83, false}, {4, 4, 4, 83, false}, {4, 4, 4, 84, true},
      {4, 18, 4, 82, true},  {4, 4, 0, 0, false},   {4, 4, 4, 4, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(
        VersionExtensions::GreaterOrEqualTo(c.requiredMajor, c.requiredMinor, c.major, c.minor),
        c.passes)
        << c.major << "." << c.minor << " against " << c.requiredMajor << "." << c.requiredMinor;
  }
}

TEST(CalibrationFactor, PerLevel) {
  using EnumExtensions::GetCalibrationFactor;
  EXPECT_EQ(GetCalibrationFactor(std::nullopt), 1.0F);
  EXPECT_EQ(GetCalibrationFactor(CalibrationLevel::BAC005), 1.0F);
  EXPECT_EQ(GetCalibrationFactor(CalibrationLevel::BAC01), 2.0F);
  EXPECT_EQ(GetCalibrationFactor(CalibrationLevel::BAC003), 0.6F);
  EXPECT_EQ(GetCalibrationFactor(static_cast<CalibrationLevel>(3)), 1.0F);
  EXPECT_EQ(GetCalibrationFactor(static_cast<CalibrationLevel>(255)), 1.0F);
}

TEST(AsEnum, KeepsBytesThatNameNoMember) {
  EXPECT_EQ(static_cast<int>(EnumExtensions::AsEnum<Model>(7)), 7);
  EXPECT_EQ(EnumExtensions::AsEnum<Model>(100), Model::Unknown);
  EXPECT_EQ(static_cast<int>(EnumExtensions::AsEnum<LogEvent>(255)), 255);
}

TEST(EnumMembership, CombinationsOnlyForChangeAndCorvaneOption) {
  using EnumExtensions::IsDefined;
  EXPECT_TRUE(IsDefined(Model::Unknown));
  EXPECT_FALSE(IsDefined(static_cast<Model>(2)));
  EXPECT_TRUE(IsDefined(static_cast<TestUnit>(5)));
  EXPECT_FALSE(IsDefined(static_cast<TestUnit>(4)));
  EXPECT_TRUE(IsDefined(static_cast<Change>(7)));
  EXPECT_FALSE(IsDefined(static_cast<Change>(8)));
  EXPECT_TRUE(IsDefined(static_cast<CorvaneOption>(0xF7)));
  EXPECT_FALSE(IsDefined(static_cast<CorvaneOption>(0x08)));
  EXPECT_FALSE(IsDefined(static_cast<CorvaneOption>(0xFF)));
  // Prints as flags, validates as a plain enumeration.
  EXPECT_TRUE(IsDefined(DataStorage::ResetEventStorageSpace));
  EXPECT_FALSE(IsDefined(static_cast<DataStorage>(3)));
  EXPECT_TRUE(IsDefined(static_cast<CalibrationPhase>(3)));
  EXPECT_FALSE(IsDefined(static_cast<CalibrationPhase>(0)));
}

TEST(SaturatingToInt32, PinsAtTheLimitsAndMapsNaNToZero) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    std::int32_t expected;
  };
  const Case cases[] = {
      {std::nan(""), 0},
      {inf, std::numeric_limits<std::int32_t>::max()},
      {-inf, std::numeric_limits<std::int32_t>::min()},
      {1e12, std::numeric_limits<std::int32_t>::max()},
      {-1e12, std::numeric_limits<std::int32_t>::min()},
      {2147483647.9, std::numeric_limits<std::int32_t>::max()},
      {-2147483648.9, std::numeric_limits<std::int32_t>::min()},
      {3.99, 3},
      {-3.99, -3},
      {0.0, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(SaturatingToInt32(c.value), c.expected) << c.value;
}

}  // namespace
}  // namespace kt450
