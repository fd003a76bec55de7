#include "device/date_time_extensions.hpp"

namespace kt450::DateTimeExtensions {

DateTime RoundDownToMinute(const DateTime& value) {
  return DateTime(value.Ticks() - value.Ticks() % DateTime::TicksPerMinute,
                  DateTimeKind::Unspecified);
}

}  // namespace kt450::DateTimeExtensions
