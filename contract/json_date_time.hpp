#pragma once
// Date-times on the wire: written in the round-trip form
// yyyy-MM-ddTHH:mm:ss[.fffffff][Z|+hh:mm|-hh:mm], read from the ISO 8601
// extended forms of a date or a date and time.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/date_time.hpp"

namespace kt450 {

// The fraction has its trailing zeros dropped (none at all when zero); the
// kind decides the ending: nothing for an unspecified time, "Z" for UTC, and
// for a local time the host's offset from UTC at that local time.
void AppendJsonDateTime(std::string& out, const DateTime& value);
std::string FormatJsonDateTime(const DateTime& value);

// A date-time as its text gave it: the wall-clock reading and, when the text
// carried one, its zone designator.
struct IsoDateTime {
  enum class Zone : std::uint8_t { None, Utc, Offset };

  DateTime Written;  // as written, kind unspecified
  Zone Designator = Zone::None;
  std::chrono::minutes Offset{0};  // UTC is Written minus Offset

  // The value a JSON member receives: unspecified without a designator, UTC
  // for "Z", and for an offset the same instant as local time of the host.
  DateTime ToContractValue() const;
  // Without a designator the value as written; otherwise the instant in UTC.
  DateTime ToUniversalTime() const;
};

// Accepts yyyy-MM-dd, or that followed by THH:mm, THH:mm:ss or
// THH:mm:ss.f (1 to 16 digits, the first 7 kept), each optionally followed by
// Z, +hh, -hh, +hh:mm or -hh:mm (at most 14 hours). Anything else, an
// impossible calendar date, or an instant outside years 1 to 9999 gives
// nothing.
std::optional<IsoDateTime> ParseIsoDateTime(std::string_view text);

}  // namespace kt450
