#include "contract/json_date_time.hpp"

#include <cstdio>
#include <cstdlib>

namespace kt450 {
namespace {

constexpr std::size_t MaxFractionDigits = 16;
constexpr std::size_t KeptFractionDigits = 7;
constexpr int MaxOffsetMinutes = 14 * 60;

void AppendTwoDigits(std::string& out, long long value) {
  out += static_cast<char>('0' + value / 10 % 10);
  out += static_cast<char>('0' + value % 10);
}

class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  bool AtEnd() const { return position_ == text_.size(); }
  std::size_t Remaining() const { return text_.size() - position_; }

  bool Take(char c) {
    if (AtEnd() || text_[position_] != c) return false;
    ++position_;
    return true;
  }
  bool Peek(char c) const { return !AtEnd() && text_[position_] == c; }

  // Exactly `count` digits as a number.
  bool Digits(std::size_t count, int& value) {
    if (Remaining() < count) return false;
    value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const char c = text_[position_ + i];
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    position_ += count;
    return true;
  }

  // One or more digits up to `limit`; the first `kept` form the value,
  // padded with zeros on the right.
  bool Fraction(std::int64_t& value) {
    std::size_t count = 0;
    value = 0;
    while (!AtEnd() && text_[position_] >= '0' && text_[position_] <= '9') {
      if (count < KeptFractionDigits) value = value * 10 + (text_[position_] - '0');
      ++count;
      ++position_;
      if (count > MaxFractionDigits) return false;
    }
    for (std::size_t i = count; i < KeptFractionDigits; ++i) value *= 10;
    return count > 0;
  }

 private:
  std::string_view text_;
  std::size_t position_ = 0;
};

bool ParseOffset(Cursor& cursor, IsoDateTime& result) {
  if (cursor.Take('Z')) {
    result.Designator = IsoDateTime::Zone::Utc;
    return true;
  }
  int sign = 0;
  if (cursor.Take('+')) {
    sign = 1;
  } else if (cursor.Take('-')) {
    sign = -1;
  } else {
    return false;
  }
  int hours = 0;
  int minutes = 0;
  if (!cursor.Digits(2, hours)) return false;
  if (cursor.Take(':') && !cursor.Digits(2, minutes)) return false;
  if (minutes > 59 || hours * 60 + minutes > MaxOffsetMinutes) return false;
  result.Designator = IsoDateTime::Zone::Offset;
  result.Offset = std::chrono::minutes(sign * (hours * 60 + minutes));
  return true;
}

}  // namespace

void AppendJsonDateTime(std::string& out, const DateTime& value) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", value.Year(), value.Month(),
                value.Day(), value.Hour(), value.Minute(), value.Second());
  out += text;
  if (std::int64_t fraction = value.FractionTicks(); fraction != 0) {
    int digits = static_cast<int>(KeptFractionDigits);
    while (fraction % 10 == 0) {
      fraction /= 10;
      --digits;
    }
    std::snprintf(text, sizeof text, ".%0*lld", digits, static_cast<long long>(fraction));
    out += text;
  }
  switch (value.Kind()) {
    case DateTimeKind::Unspecified: break;
    case DateTimeKind::Utc: out += 'Z'; break;
    case DateTimeKind::Local: {
      const long long seconds = DateTime::LocalUtcOffset(value).count();
      const long long minutes = std::llabs(seconds) / 60;
      out += seconds < 0 ? '-' : '+';
      AppendTwoDigits(out, minutes / 60);
      out += ':';
      AppendTwoDigits(out, minutes % 60);
      break;
    }
  }
}

std::string FormatJsonDateTime(const DateTime& value) {
  std::string text;
  AppendJsonDateTime(text, value);
  return text;
}

DateTime IsoDateTime::ToContractValue() const {
  switch (Designator) {
    case Zone::None: return Written;
    case Zone::Utc: return Written.SpecifyKind(DateTimeKind::Utc);
    case Zone::Offset: break;
  }
  return ToUniversalTime().ToLocalTime();
}

DateTime IsoDateTime::ToUniversalTime() const {
  if (Designator == Zone::None) return Written;
  // ParseIsoDateTime made sure that the instant is representable.
  return DateTime(Written.Ticks() - Offset.count() * DateTime::TicksPerMinute, DateTimeKind::Utc);
}

std::optional<IsoDateTime> ParseIsoDateTime(std::string_view text) {
  Cursor cursor(text);
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::int64_t fraction = 0;
  if (!cursor.Digits(4, year) || !cursor.Take('-') || !cursor.Digits(2, month) ||
      !cursor.Take('-') || !cursor.Digits(2, day)) {
    return std::nullopt;
  }
  IsoDateTime result;
  if (!cursor.AtEnd()) {
    if (!cursor.Take('T') || !cursor.Digits(2, hour) || !cursor.Take(':') ||
        !cursor.Digits(2, minute)) {
      return std::nullopt;
    }
    if (cursor.Take(':')) {
      if (!cursor.Digits(2, second)) return std::nullopt;
      if (cursor.Take('.') && !cursor.Fraction(fraction)) return std::nullopt;
    }
    if (!cursor.AtEnd() && !ParseOffset(cursor, result)) return std::nullopt;
    if (!cursor.AtEnd()) return std::nullopt;
  }
  const auto written = DateTime::TryCreate(year, month, day, hour, minute, second, fraction);
  if (!written) return std::nullopt;
  result.Written = *written;
  const std::int64_t utcTicks = written->Ticks() - result.Offset.count() * DateTime::TicksPerMinute;
  if (utcTicks < 0 || utcTicks > DateTime::MaxTicks) return std::nullopt;
  return result;
}

}  // namespace kt450
