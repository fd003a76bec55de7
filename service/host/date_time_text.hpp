#pragma once

#include <optional>
#include <string_view>

#include "model/date_time.hpp"

namespace kt450::service {

// Reads a date-time from text with invariant rules, white space allowed
// before, after and between the parts: "yyyy-MM-dd" or "MM/dd/yyyy", then
// optionally ("T" or a blank) "HH:mm[:ss[.fffffff]]", then optionally "Z" or
// an offset "+hh:mm" / "-hhmm" / "+hh". A value with a zone or offset comes
// back converted to UTC; one without is taken as written, of no stated zone.
std::optional<DateTime> ParseInvariantDateTime(std::string_view text);

}  // namespace kt450::service
