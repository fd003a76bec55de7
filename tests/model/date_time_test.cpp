#include "model/date_time.hpp"

#include <gtest/gtest.h>

#include "tests/model/scoped_zone.hpp"

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "model/errors.hpp"
#include "tests/model/print_to.hpp"

namespace kt450 {
namespace {

using std::chrono::hours;
using std::chrono::seconds;

TEST(DateTime, CalendarPartsRoundTripThroughTicks) {
  struct Case {
    int year, month, day, hour, minute, second;
    std::int64_t fraction;
    std::int64_t ticks;
  };
  const Case cases[] = {
      {1, 1, 1, 0, 0, 0, 0, 0},
      {1970, 1, 1, 0, 0, 0, 0, 621'355'968'000'000'000},
      {2000, 2, 29, 12, 30, 15, 1234567, 630'874'242'151'234'567},
      {9999, 12, 31, 23, 59, 59, 9'999'999, DateTime::MaxTicks},
  };
  for (const auto& c : cases) {
    const auto value =
        DateTime::TryCreate(c.year, c.month, c.day, c.hour, c.minute, c.second, c.fraction);
    ASSERT_TRUE(value.has_value()) << c.year;
    EXPECT_EQ(value->Ticks(), c.ticks);
    EXPECT_EQ(value->Year(), c.year);
    EXPECT_EQ(value->Month(), c.month);
    EXPECT_EQ(value->Day(), c.day);
    EXPECT_EQ(value->Hour(), c.hour);
    EXPECT_EQ(value->Minute(), c.minute);
    EXPECT_EQ(value->Second(), c.second);
    EXPECT_EQ(value->FractionTicks(), c.fraction);
    EXPECT_EQ(DateTime(c.ticks), *value);
  }
}

TEST(DateTime, InvalidCalendarPartsAreRejected) {
  struct Case {
    int year, month, day, hour, minute, second;
    std::int64_t fraction;
  };
  const Case invalid[] = {
      {0, 1, 1, 0, 0, 0, 0},     {10000, 1, 1, 0, 0, 0, 0},         {2024, 0, 1, 0, 0, 0, 0},
      {2024, 13, 1, 0, 0, 0, 0}, {2024, 1, 0, 0, 0, 0, 0},          {2024, 1, 32, 0, 0, 0, 0},
      {2023, 2, 29, 0, 0, 0, 0}, {1900, 2, 29, 0, 0, 0, 0},         {2024, 4, 31, 0, 0, 0, 0},
      {2024, 1, 1, 24, 0, 0, 0}, {2024, 1, 1, -1, 0, 0, 0},         {2024, 1, 1, 0, 60, 0, 0},
      {2024, 1, 1, 0, 0, 60, 0}, {2024, 1, 1, 0, 0, 0, 10'000'000}, {2024, 1, 1, 0, 0, 0, -1},
  };
  for (const auto& c : invalid) {
    EXPECT_FALSE(
        DateTime::TryCreate(c.year, c.month, c.day, c.hour, c.minute, c.second, c.fraction))
        << c.year << "-" << c.month << "-" << c.day << " " << c.hour << ":" << c.minute << ":"
        << c.second << "." << c.fraction;
  }
  EXPECT_TRUE(DateTime::TryCreate(2000, 2, 29));
  EXPECT_TRUE(DateTime::TryCreate(2024, 2, 29));
  EXPECT_THROW(DateTime::Create(2023, 2, 29), ArgumentOutOfRangeException);
  EXPECT_THROW(DateTime(-1), ArgumentOutOfRangeException);
  EXPECT_THROW(DateTime(DateTime::MaxTicks + 1), ArgumentOutOfRangeException);
}

TEST(DateTime, InvariantFormIsMonthDayYear) {
  EXPECT_EQ(DateTime().ToString(), "01/01/0001 00:00:00");
  EXPECT_EQ(DateTime::Create(2024, 3, 5, 14, 7, 9, 9'999'999).ToString(), "03/05/2024 14:07:09");
  EXPECT_EQ(DateTime::Create(987, 11, 30, 0, 0, 1).ToString(), "11/30/0987 00:00:01");
}

TEST(DateTime, EqualityAndOrderIgnoreTheKind) {
  const auto utc = DateTime::Create(2024, 1, 1, 0, 0, 0, 0, DateTimeKind::Utc);
  const auto local = utc.SpecifyKind(DateTimeKind::Local);
  EXPECT_EQ(utc, local);
  EXPECT_EQ(std::hash<DateTime>{}(utc), std::hash<DateTime>{}(local));
  EXPECT_EQ(local.Kind(), DateTimeKind::Local);
  EXPECT_LT(utc, utc.Add(DateTime::TickDuration(1)));
}

TEST(DateTime, ArithmeticStaysInRange) {
  const auto value = DateTime::Create(2024, 2, 28, 23, 0, 0, 0, DateTimeKind::Utc);
  const auto later = value.Add(hours(2));
  EXPECT_EQ(later, DateTime::Create(2024, 2, 29, 1, 0, 0));
  EXPECT_EQ(later.Kind(), DateTimeKind::Utc);
  EXPECT_EQ(later - value, hours(2));
  EXPECT_EQ(later.Date(), DateTime::Create(2024, 2, 29));
  EXPECT_EQ(later.TimeOfDay(), hours(1));
  EXPECT_THROW(DateTime().Add(DateTime::TickDuration(-1)), ArgumentOutOfRangeException);
  EXPECT_THROW(DateTime(DateTime::MaxTicks).Add(DateTime::TickDuration(1)),
               ArgumentOutOfRangeException);
}

// Runs the body with the process's zone set to the central European rule.
class WithZone : public ::testing::Test {
 private:
  ScopedZone zone_{CentralEurope};
};

TEST_F(WithZone, OffsetFollowsSummerTime) {
  EXPECT_EQ(DateTime::LocalUtcOffset(DateTime::Create(2024, 1, 15, 12, 0)), hours(1));
  EXPECT_EQ(DateTime::LocalUtcOffset(DateTime::Create(2024, 7, 1, 12, 0)), hours(2));
  EXPECT_EQ(DateTime::LocalUtcOffsetAtUtc(DateTime::Create(2024, 3, 31, 0, 59)), hours(1));
  EXPECT_EQ(DateTime::LocalUtcOffsetAtUtc(DateTime::Create(2024, 3, 31, 1, 0)), hours(2));
}

TEST_F(WithZone, ConversionsBetweenUtcAndLocal) {
  const auto utc = DateTime::Create(2024, 3, 31, 1, 30, 0, 0, DateTimeKind::Utc);
  const auto local = utc.ToLocalTime();
  EXPECT_EQ(local, DateTime::Create(2024, 3, 31, 3, 30));
  EXPECT_EQ(local.Kind(), DateTimeKind::Local);
  EXPECT_EQ(local.ToUniversalTime(), utc);
  EXPECT_EQ(local.ToUniversalTime().Kind(), DateTimeKind::Utc);
  EXPECT_EQ(local.ToLocalTime().Ticks(), local.Ticks());
  EXPECT_EQ(utc.ToUniversalTime().Ticks(), utc.Ticks());
  // An unspecified value is read as UTC by ToLocalTime and as local time by
  // ToUniversalTime.
  const auto plain = DateTime::Create(2024, 1, 10, 12, 0);
  EXPECT_EQ(plain.ToLocalTime(), DateTime::Create(2024, 1, 10, 13, 0));
  EXPECT_EQ(plain.ToUniversalTime(), DateTime::Create(2024, 1, 10, 11, 0));
}

TEST_F(WithZone, NowIsLocalAndAgreesWithUtcNow) {
  const auto before = DateTime::UtcNow();
  const auto now = DateTime::Now();
  const auto after = DateTime::UtcNow();
  EXPECT_EQ(now.Kind(), DateTimeKind::Local);
  EXPECT_EQ(before.Kind(), DateTimeKind::Utc);
  const auto offset = DateTime::LocalUtcOffsetAtUtc(before);
  EXPECT_GE(now, before.Add(offset));
  EXPECT_LE(now, after.Add(offset));
}

}  // namespace
}  // namespace kt450
