#pragma once
// Floating-point to integer conversion that cannot be undefined: values beyond
// the 32-bit range pin to its ends, and NaN gives 0.

#include <cmath>
#include <cstdint>
#include <limits>

namespace kt450 {

// Truncates toward zero, like a cast would where a cast is defined.
inline std::int32_t SaturatingToInt32(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (value <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

}  // namespace kt450
