#include "model/date_time.hpp"

#include <cstdio>
#include <ctime>

#include "model/errors.hpp"

namespace kt450 {
namespace {

namespace chr = std::chrono;

// Days from 0001-01-01 to 1970-01-01, the epoch of the C library and of
// std::chrono::sys_days.
constexpr std::int64_t DaysToUnixEpoch = 719'162;
constexpr std::int64_t TicksToUnixEpoch = DaysToUnixEpoch * DateTime::TicksPerDay;

chr::year_month_day CalendarDate(std::int64_t ticks) {
  const auto days = ticks / DateTime::TicksPerDay - DaysToUnixEpoch;
  return chr::year_month_day{chr::sys_days{chr::days{days}}};
}

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  const auto q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Seconds since the Unix epoch of the wall-clock reading `ticks`.
std::int64_t UnixSeconds(std::int64_t ticks) {
  return FloorDiv(ticks - TicksToUnixEpoch, DateTime::TicksPerSecond);
}

}  // namespace

DateTime::DateTime(std::int64_t ticks, DateTimeKind kind) : ticks_(ticks), kind_(kind) {
  if (ticks < 0 || ticks > MaxTicks) {
    throw ArgumentOutOfRangeException(
        "Ticks must be between DateTime.MinValue.Ticks and DateTime.MaxValue.Ticks. "
        "(Parameter 'ticks')");
  }
}

bool DateTime::IsValid(int year, int month, int day, int hour, int minute, int second,
                       std::int64_t fractionTicks) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  const chr::year_month_day_last last{chr::year{year} / chr::month{static_cast<unsigned>(month)} /
                                      chr::last};
  if (static_cast<unsigned>(day) > static_cast<unsigned>(last.day())) return false;
  return hour >= 0 && hour < 24 && minute >= 0 && minute < 60 && second >= 0 && second < 60 &&
         fractionTicks >= 0 && fractionTicks < TicksPerSecond;
}

std::optional<DateTime> DateTime::TryCreate(int year, int month, int day, int hour, int minute,
                                            int second, std::int64_t fractionTicks,
                                            DateTimeKind kind) {
  if (!IsValid(year, month, day, hour, minute, second, fractionTicks)) return std::nullopt;
  const chr::sys_days date{chr::year{year} / chr::month{static_cast<unsigned>(month)} /
                           chr::day{static_cast<unsigned>(day)}};
  const std::int64_t days = date.time_since_epoch().count() + DaysToUnixEpoch;
  return DateTime(days * TicksPerDay + hour * TicksPerHour + minute * TicksPerMinute +
                      second * TicksPerSecond + fractionTicks,
                  kind);
}

DateTime DateTime::Create(int year, int month, int day, int hour, int minute, int second,
                          std::int64_t fractionTicks, DateTimeKind kind) {
  if (auto value = TryCreate(year, month, day, hour, minute, second, fractionTicks, kind)) {
    return *value;
  }
  throw ArgumentOutOfRangeException(
      "Year, Month, and Day parameters describe an un-representable DateTime.");
}

DateTime DateTime::UtcNow() {
  const auto sinceEpoch =
      chr::duration_cast<TickDuration>(chr::system_clock::now().time_since_epoch());
  return DateTime(sinceEpoch.count() + TicksToUnixEpoch, DateTimeKind::Utc);
}

DateTime DateTime::Now() { return UtcNow().ToLocalTime(); }

std::chrono::seconds DateTime::LocalUtcOffsetAtUtc(const DateTime& utc) {
  const std::time_t seconds = static_cast<std::time_t>(UnixSeconds(utc.ticks_));
  std::tm parts{};
  if (localtime_r(&seconds, &parts) == nullptr) return std::chrono::seconds(0);
  return std::chrono::seconds(parts.tm_gmtoff);
}

std::chrono::seconds DateTime::LocalUtcOffset(const DateTime& local) {
  std::tm parts{};
  parts.tm_year = local.Year() - 1900;
  parts.tm_mon = local.Month() - 1;
  parts.tm_mday = local.Day();
  parts.tm_hour = local.Hour();
  parts.tm_min = local.Minute();
  parts.tm_sec = local.Second();
  parts.tm_isdst = -1;  // let the C library decide whether summer time applies
  const std::time_t utcSeconds = mktime(&parts);
  if (utcSeconds == static_cast<std::time_t>(-1)) return std::chrono::seconds(0);
  return std::chrono::seconds(UnixSeconds(local.ticks_) - utcSeconds);
}

int DateTime::Year() const { return static_cast<int>(CalendarDate(ticks_).year()); }
int DateTime::Month() const {
  return static_cast<int>(static_cast<unsigned>(CalendarDate(ticks_).month()));
}
int DateTime::Day() const {
  return static_cast<int>(static_cast<unsigned>(CalendarDate(ticks_).day()));
}

DateTime DateTime::Date() const { return DateTime(ticks_ - ticks_ % TicksPerDay, kind_); }

DateTime DateTime::SpecifyKind(DateTimeKind kind) const { return DateTime(ticks_, kind); }

DateTime DateTime::Add(TickDuration duration) const {
  const auto delta = duration.count();
  if ((delta > 0 && ticks_ > MaxTicks - delta) || (delta < 0 && ticks_ < -delta)) {
    throw ArgumentOutOfRangeException(
        "The added or subtracted value results in an un-representable DateTime. "
        "(Parameter 'value')");
  }
  return DateTime(ticks_ + delta, kind_);
}

namespace {

// Moves `ticks` by `offset`, pinned to the representable range as the host
// platform's conversions do at its ends.
std::int64_t Shift(std::int64_t ticks, std::chrono::seconds offset) {
  const std::int64_t shifted = ticks + offset.count() * DateTime::TicksPerSecond;
  if (shifted < 0) return 0;
  if (shifted > DateTime::MaxTicks) return DateTime::MaxTicks;
  return shifted;
}

}  // namespace

DateTime DateTime::ToLocalTime() const {
  if (kind_ == DateTimeKind::Local) return *this;
  return DateTime(Shift(ticks_, LocalUtcOffsetAtUtc(*this)), DateTimeKind::Local);
}

DateTime DateTime::ToUniversalTime() const {
  if (kind_ == DateTimeKind::Utc) return *this;
  return DateTime(Shift(ticks_, -LocalUtcOffset(*this)), DateTimeKind::Utc);
}

std::string DateTime::ToString() const {
  const auto date = CalendarDate(ticks_);
  char text[40];
  std::snprintf(text, sizeof text, "%02u/%02u/%04d %02d:%02d:%02d",
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(date.year()), Hour(), Minute(), Second());
  return text;
}

}  // namespace kt450
