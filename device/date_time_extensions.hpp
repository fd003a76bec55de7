#pragma once
// Calendar helpers the session applies to date-times from clients.

#include "model/date_time.hpp"

namespace kt450::DateTimeExtensions {

// The same date, hour and minute with seconds and fractions dropped. The
// result states no zone, whatever the kind of `value`.
DateTime RoundDownToMinute(const DateTime& value);

}  // namespace kt450::DateTimeExtensions
