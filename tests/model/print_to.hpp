#pragma once
// Lets GoogleTest show records and date-times in their printable form in
// failure messages instead of as raw bytes.

#include <ostream>

#include "model/to_string.hpp"

namespace kt450 {

inline void PrintTo(const DateTime& value, std::ostream* out) {
  *out << value.ToString() << " (ticks " << value.Ticks() << ")";
}

template <Record T>
void PrintTo(const T& value, std::ostream* out) {
  *out << ToString(value);
}

}  // namespace kt450
