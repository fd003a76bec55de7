#include "service/host/date_time_text.hpp"

#include <cctype>
#include <cstdint>

namespace kt450::service {
namespace {

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  void SkipBlanks() {
    while (!text_.empty() && std::isspace(static_cast<unsigned char>(text_.front())))
      text_.remove_prefix(1);
  }
  bool AtEnd() const { return text_.empty(); }
  bool Peek(char c) const { return !text_.empty() && text_.front() == c; }
  bool Take(char c) {
    if (!Peek(c)) return false;
    text_.remove_prefix(1);
    return true;
  }
  // 1 to maxDigits digits; the count read goes to `digits`.
  std::optional<int> Number(int minDigits, int maxDigits, int* digits = nullptr) {
    int value = 0, count = 0;
    while (count < maxDigits && !text_.empty() &&
           std::isdigit(static_cast<unsigned char>(text_.front()))) {
      value = value * 10 + (text_.front() - '0');
      text_.remove_prefix(1);
      ++count;
    }
    if (digits) *digits = count;
    if (count < minDigits) return std::nullopt;
    return value;
  }

 private:
  std::string_view text_;
};

}  // namespace

std::optional<DateTime> ParseInvariantDateTime(std::string_view text) {
  Reader in(text);
  in.SkipBlanks();
  std::optional<int> first = in.Number(1, 4);
  if (!first) return std::nullopt;
  int year, month, day;
  in.SkipBlanks();
  if (in.Take('-')) {  // yyyy-MM-dd
    in.SkipBlanks();
    auto m = in.Number(1, 2);
    in.SkipBlanks();
    if (!m || !in.Take('-')) return std::nullopt;
    in.SkipBlanks();
    auto d = in.Number(1, 2);
    if (!d) return std::nullopt;
    year = *first, month = *m, day = *d;
  } else if (in.Take('/')) {  // MM/dd/yyyy
    in.SkipBlanks();
    auto d = in.Number(1, 2);
    in.SkipBlanks();
    if (!d || !in.Take('/')) return std::nullopt;
    in.SkipBlanks();
    auto y = in.Number(4, 4);
    if (!y) return std::nullopt;
    year = *y, month = *first, day = *d;
  } else {
    return std::nullopt;
  }

  int hour = 0, minute = 0, second = 0;
  std::int64_t fraction = 0;
  in.SkipBlanks();
  in.Take('T');
  in.SkipBlanks();
  if (auto h = in.Number(1, 2)) {
    in.SkipBlanks();
    if (!in.Take(':')) return std::nullopt;
    in.SkipBlanks();
    auto m = in.Number(1, 2);
    if (!m) return std::nullopt;
    hour = *h, minute = *m;
    in.SkipBlanks();
    if (in.Take(':')) {
      in.SkipBlanks();
      auto s = in.Number(1, 2);
      if (!s) return std::nullopt;
      second = *s;
      if (in.Take('.')) {
        int digits = 0;
        auto f = in.Number(1, 7, &digits);
        if (!f) return std::nullopt;
        fraction = *f;
        for (int i = digits; i < 7; ++i) fraction *= 10;
      }
    }
  }

  in.SkipBlanks();
  bool zoned = false;
  int offsetMinutes = 0;
  if (in.Take('Z') || in.Take('z')) {
    zoned = true;
  } else if (in.Peek('+') || in.Peek('-')) {
    int sign = in.Take('-') ? -1 : (in.Take('+'), 1);
    in.SkipBlanks();
    int digits = 0;
    auto hh = in.Number(1, 4, &digits);
    if (!hh) return std::nullopt;
    int hours = *hh, minutes = 0;
    if (digits > 2) {
      hours = *hh / 100;
      minutes = *hh % 100;
    } else if (in.Take(':')) {
      auto mm = in.Number(2, 2);
      if (!mm) return std::nullopt;
      minutes = *mm;
    }
    if (hours > 14 || minutes > 59) return std::nullopt;
    zoned = true;
    offsetMinutes = sign * (hours * 60 + minutes);
  }
  in.SkipBlanks();
  if (!in.AtEnd()) return std::nullopt;

  auto value = DateTime::TryCreate(year, month, day, hour, minute, second, fraction);
  if (!value) return std::nullopt;
  if (!zoned) return value;
  std::int64_t ticks =
      value->Ticks() - static_cast<std::int64_t>(offsetMinutes) * DateTime::TicksPerMinute;
  if (ticks < 0 || ticks > DateTime::MaxTicks) return std::nullopt;
  return DateTime(ticks, DateTimeKind::Utc);
}

}  // namespace kt450::service
