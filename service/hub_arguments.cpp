#include "service/hub_arguments.hpp"

#include <boost/json/value.hpp>
#include <cstdio>
#include <limits>

#include "service/hub_protocol.hpp"

namespace kt450::service {
namespace json = boost::json;

namespace {

constexpr std::size_t MessageToClientArity = 4;
constexpr int MaximumFractionDigits = 16;
constexpr int FractionDigitsKept = 7;  // ticks are 100 ns
constexpr int MaximumOffsetHours = 14;

[[noreturn]] void Reject(std::size_t position, std::string_view expected) {
  throw hub::ArgumentError("Argument " + std::to_string(position) + " is not " +
                           std::string(expected) + ".");
}

std::optional<std::string> ReadNullableString(const json::value& value, std::size_t position) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) Reject(position, "a string or null");
  return std::string(value.get_string());
}

// A JSON number without fraction or exponent that fits 32 bits; the hub takes
// no integers written as strings.
std::optional<std::int32_t> ReadNullableInt32(const json::value& value, std::size_t position) {
  if (value.is_null()) return std::nullopt;
  if (value.is_int64()) {
    const std::int64_t number = value.get_int64();
    if (number >= std::numeric_limits<std::int32_t>::min() &&
        number <= std::numeric_limits<std::int32_t>::max()) {
      return static_cast<std::int32_t>(number);
    }
  }
  Reject(position, "a 32-bit integer or null");
}

std::optional<DateTime> ReadNullableDateTime(const json::value& value, std::size_t position) {
  if (value.is_null()) return std::nullopt;
  if (value.is_string()) {
    if (auto dateTime = ReadDateTimeText(value.get_string())) return dateTime;
  }
  Reject(position, "an ISO 8601 date-time or null");
}

// A cursor over date-time text; each reader consumes what it matched.
class TextCursor {
 public:
  explicit TextCursor(std::string_view text) : text_(text) {}

  bool AtEnd() const { return position_ == text_.size(); }
  bool Peek(char c) const { return !AtEnd() && text_[position_] == c; }
  bool Take(char c) {
    if (!Peek(c)) return false;
    ++position_;
    return true;
  }
  bool Digits(int count, int& value) {
    value = 0;
    for (int i = 0; i < count; ++i) {
      if (AtEnd() || !IsDigit(text_[position_])) return false;
      value = value * 10 + (text_[position_++] - '0');
    }
    return true;
  }
  // One or more digits of a fraction of the second, as ticks.
  bool Fraction(std::int64_t& ticks) {
    ticks = 0;
    int count = 0;
    while (!AtEnd() && IsDigit(text_[position_])) {
      if (++count > MaximumFractionDigits) return false;
      if (count <= FractionDigitsKept) ticks = ticks * 10 + (text_[position_] - '0');
      ++position_;
    }
    for (int i = count; i < FractionDigitsKept; ++i) ticks *= 10;
    return count > 0;
  }

 private:
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
  std::string_view text_;
  std::size_t position_ = 0;
};

}  // namespace

MessageToClientArguments ReadMessageToClientArguments(const json::array& arguments) {
  if (arguments.size() != MessageToClientArity) {
    throw hub::ArgumentError("Invocation provides " + std::to_string(arguments.size()) +
                             " argument(s) but target expects " +
                             std::to_string(MessageToClientArity) + ".");
  }
  MessageToClientArguments read;
  if (!arguments[0].is_string()) Reject(1, "a string");
  read.key = std::string(arguments[0].get_string());
  read.stringValue = ReadNullableString(arguments[1], 2);
  read.intValue = ReadNullableInt32(arguments[2], 3);
  read.dateTime = ReadNullableDateTime(arguments[3], 4);
  return read;
}

std::string WriteMessageToClientArguments(const std::optional<std::string>& stringValue,
                                          std::optional<std::int32_t> intValue,
                                          const std::optional<DateTime>& dateTime) {
  std::string out = "[";
  if (stringValue) {
    hub::AppendJsonString(out, *stringValue);
  } else {
    out += "null";
  }
  out += ',';
  out += intValue ? std::to_string(*intValue) : "null";
  out += ',';
  if (dateTime) {
    hub::AppendJsonString(out, WriteDateTimeText(*dateTime));
  } else {
    out += "null";
  }
  out += ']';
  return out;
}

std::optional<DateTime> ReadDateTimeText(std::string_view text) {
  TextCursor cursor(text);
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::int64_t fraction = 0;
  if (!cursor.Digits(4, year) || !cursor.Take('-') || !cursor.Digits(2, month) ||
      !cursor.Take('-') || !cursor.Digits(2, day)) {
    return std::nullopt;
  }
  if (cursor.AtEnd()) return DateTime::TryCreate(year, month, day);
  if (!cursor.Take('T') || !cursor.Digits(2, hour) || !cursor.Take(':') ||
      !cursor.Digits(2, minute)) {
    return std::nullopt;
  }
  if (cursor.Take(':')) {
    if (!cursor.Digits(2, second)) return std::nullopt;
    if (cursor.Take('.') && !cursor.Fraction(fraction)) return std::nullopt;
  }
  if (cursor.AtEnd()) {
    return DateTime::TryCreate(year, month, day, hour, minute, second, fraction);
  }
  if (cursor.Take('Z')) {
    if (!cursor.AtEnd()) return std::nullopt;
    return DateTime::TryCreate(year, month, day, hour, minute, second, fraction,
                               DateTimeKind::Utc);
  }
  const int sign = cursor.Take('+') ? 1 : cursor.Take('-') ? -1 : 0;
  int offsetHours = 0, offsetMinutes = 0;
  if (sign == 0 || !cursor.Digits(2, offsetHours)) return std::nullopt;
  if (cursor.Take(':') && !cursor.Digits(2, offsetMinutes)) return std::nullopt;
  if (!cursor.AtEnd() || offsetMinutes > 59 || offsetHours > MaximumOffsetHours ||
      (offsetHours == MaximumOffsetHours && offsetMinutes != 0)) {
    return std::nullopt;
  }
  const auto wall = DateTime::TryCreate(year, month, day, hour, minute, second, fraction);
  if (!wall) return std::nullopt;
  const std::int64_t utcTicks =
      wall->Ticks() - sign * (offsetHours * DateTime::TicksPerHour +
                              offsetMinutes * DateTime::TicksPerMinute);
  if (utcTicks < 0 || utcTicks > DateTime::MaxTicks) return std::nullopt;
  return DateTime(utcTicks, DateTimeKind::Utc).ToLocalTime();
}

std::string WriteDateTimeText(const DateTime& value) {
  char text[48];
  int length = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", value.Year(),
                             value.Month(), value.Day(), value.Hour(), value.Minute(),
                             value.Second());
  std::string out(text, static_cast<std::size_t>(length));
  if (const std::int64_t fraction = value.FractionTicks(); fraction != 0) {
    std::snprintf(text, sizeof text, "%07lld", static_cast<long long>(fraction));
    std::string digits(text);
    digits.erase(digits.find_last_not_of('0') + 1);
    out += '.' + digits;
  }
  switch (value.Kind()) {
    case DateTimeKind::Utc:
      out += 'Z';
      break;
    case DateTimeKind::Local: {
      const auto offset = DateTime::LocalUtcOffset(value).count();
      const long long minutes = (offset < 0 ? -offset : offset) / 60;
      std::snprintf(text, sizeof text, "%c%02lld:%02lld", offset < 0 ? '-' : '+', minutes / 60,
                    minutes % 60);
      out += text;
      break;
    }
    case DateTimeKind::Unspecified:
      break;
  }
  return out;
}

}  // namespace kt450::service
