#pragma once
// Helpers over the enumerations: the calibration factor of a calibration
// level, and the reading of a raw byte as an enumeration value.

#include <boost/describe/enumerators.hpp>
#include <boost/mp11/algorithm.hpp>
#include <cstdint>
#include <optional>
#include <type_traits>

#include "model/enums.hpp"
#include "model/logger.hpp"

namespace kt450::EnumExtensions {

// 1.0 for an absent level, BAC005 and unknown values; 2.0 for BAC01; 0.6 for
// BAC003.
float GetCalibrationFactor(std::optional<CalibrationLevel> level);

// The byte as a TEnum value, whether or not it names a member: the interlock's
// unknown values must survive a round trip. A fixed one-byte underlying type
// makes every byte a valid value, so the conversion cannot fail and `logger`
// never hears of it.
// clang-format 14 runs a requires-clause into the declaration it constrains.
// clang-format off
template <typename TEnum>
  requires std::is_enum_v<TEnum> && (sizeof(std::underlying_type_t<TEnum>) == 1)
TEnum AsEnum(std::uint8_t value, [[maybe_unused]] ILogger* logger = nullptr) {
  return static_cast<TEnum>(value);
}
// clang-format on

// True when the value names a member or, for Change and CorvaneOption, is a
// combination of defined bits.
// clang-format off
template <typename TEnum>
  requires boost::describe::has_describe_enumerators<TEnum>::value
bool IsDefined(TEnum value) {
  using Raw = std::underlying_type_t<TEnum>;
  const auto raw = static_cast<Raw>(value);
  bool named = false;
  Raw bits = 0;
  boost::mp11::mp_for_each<boost::describe::describe_enumerators<TEnum>>([&](auto member) {
    named = named || member.value == value;
    bits = static_cast<Raw>(bits | static_cast<Raw>(member.value));
  });
  if constexpr (IsCombinableFlagEnum<TEnum>) {
    return named || (raw & ~bits) == 0;
  } else {
    return named;
  }
}
// clang-format on

}  // namespace kt450::EnumExtensions
