#pragma once
// The model's date-time: a count of 100-nanosecond ticks since midnight of
// 1 January of year 1 in the proleptic Gregorian calendar, and a kind that
// says whether the value is UTC, local time or of no stated zone. Two values
// are equal when their ticks are; the kind takes no part in comparisons. The
// default value (tick 0) is the "zero date-time" that stands for an invalid or
// missing date from the interlock.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kt450 {

enum class DateTimeKind : std::uint8_t { Unspecified = 0, Utc = 1, Local = 2 };

class DateTime {
 public:
  using TickDuration = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;

  static constexpr std::int64_t TicksPerSecond = 10'000'000;
  static constexpr std::int64_t TicksPerMinute = 60 * TicksPerSecond;
  static constexpr std::int64_t TicksPerHour = 60 * TicksPerMinute;
  static constexpr std::int64_t TicksPerDay = 24 * TicksPerHour;
  // 9999-12-31 23:59:59.9999999
  static constexpr std::int64_t MaxTicks = 3'652'059 * TicksPerDay - 1;

  constexpr DateTime() = default;
  // Throws ArgumentOutOfRangeException when `ticks` is outside 0..MaxTicks.
  explicit DateTime(std::int64_t ticks, DateTimeKind kind = DateTimeKind::Unspecified);

  // Calendar construction. Year 1..9999, month 1..12, a day of that month,
  // hour 0..23, minute and second 0..59, fraction 0..9999999 ticks.
  static std::optional<DateTime> TryCreate(int year, int month, int day, int hour = 0,
                                           int minute = 0, int second = 0,
                                           std::int64_t fractionTicks = 0,
                                           DateTimeKind kind = DateTimeKind::Unspecified);
  // As TryCreate, but throws ArgumentOutOfRangeException for invalid parts.
  static DateTime Create(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                         std::int64_t fractionTicks = 0,
                         DateTimeKind kind = DateTimeKind::Unspecified);
  static bool IsValid(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                      std::int64_t fractionTicks = 0);

  static DateTime UtcNow();
  static DateTime Now();  // local time of the host

  // Offset of local time from UTC at the local instant `local` (its kind is
  // ignored; the value is read as a local wall-clock time).
  static std::chrono::seconds LocalUtcOffset(const DateTime& local);
  // Offset of local time from UTC at the UTC instant `utc`.
  static std::chrono::seconds LocalUtcOffsetAtUtc(const DateTime& utc);

  constexpr std::int64_t Ticks() const { return ticks_; }
  constexpr DateTimeKind Kind() const { return kind_; }

  int Year() const;
  int Month() const;
  int Day() const;
  int Hour() const { return static_cast<int>(ticks_ % TicksPerDay / TicksPerHour); }
  int Minute() const { return static_cast<int>(ticks_ % TicksPerHour / TicksPerMinute); }
  int Second() const { return static_cast<int>(ticks_ % TicksPerMinute / TicksPerSecond); }
  // Ticks within the second, 0..9999999.
  std::int64_t FractionTicks() const { return ticks_ % TicksPerSecond; }
  // The time since midnight of the same day.
  TickDuration TimeOfDay() const { return TickDuration(ticks_ % TicksPerDay); }
  // Midnight of the same day, same kind.
  DateTime Date() const;

  DateTime SpecifyKind(DateTimeKind kind) const;
  // Throws ArgumentOutOfRangeException when the result leaves 0..MaxTicks.
  DateTime Add(TickDuration duration) const;
  TickDuration operator-(const DateTime& other) const {
    return TickDuration(ticks_ - other.ticks_);
  }

  // UTC and unspecified values are read as UTC; local values stay as they are.
  DateTime ToLocalTime() const;
  // Local and unspecified values are read as local time; UTC values stay.
  DateTime ToUniversalTime() const;

  // The invariant general form "MM/dd/yyyy HH:mm:ss".
  std::string ToString() const;

  friend constexpr bool operator==(const DateTime& a, const DateTime& b) {
    return a.ticks_ == b.ticks_;
  }
  friend constexpr auto operator<=>(const DateTime& a, const DateTime& b) {
    return a.ticks_ <=> b.ticks_;
  }

 private:
  std::int64_t ticks_ = 0;
  DateTimeKind kind_ = DateTimeKind::Unspecified;
};

}  // namespace kt450

template <>
struct std::hash<kt450::DateTime> {
  std::size_t operator()(const kt450::DateTime& value) const noexcept {
    return std::hash<std::int64_t>{}(value.Ticks());
  }
};
