#pragma once
// Records, commands and sessions made from fuzz input. Every member of a
// record is taken from the input in declaration order: an optional member is
// present or absent, an enumeration takes any value of its underlying type
// (also values no enumerator names, as a JSON body or a reply can hold), a
// date-time any valid tick count. A session holds a firmware of 4.4 to 4.18
// (now and then any version), a unit, a model and any of the cached records.

#include <fuzzer/FuzzedDataProvider.h>

#include <boost/mp11/algorithm.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "model/date_time.hpp"
#include "model/record.hpp"
#include "model/records.hpp"
#include "tests/model/records_only_scope.hpp"

namespace kt450::fuzzing {

template <typename T>
void Fill(FuzzedDataProvider& input, T& value);

template <typename T>
void Fill(FuzzedDataProvider& input, std::optional<T>& value) {
  if (!input.ConsumeBool()) {
    value.reset();
    return;
  }
  T inner{};
  Fill(input, inner);
  value = std::move(inner);
}

template <typename T>
void Fill(FuzzedDataProvider& input, T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    value = input.ConsumeBool();
  } else if constexpr (std::is_enum_v<T>) {
    value = static_cast<T>(input.ConsumeIntegral<std::underlying_type_t<T>>());
  } else if constexpr (std::is_integral_v<T>) {
    value = input.ConsumeIntegral<T>();
  } else if constexpr (std::is_same_v<T, std::string>) {
    value = input.ConsumeRandomLengthString(64);
  } else if constexpr (std::is_same_v<T, DateTime>) {
    value = DateTime(input.ConsumeIntegralInRange<std::int64_t>(0, DateTime::MaxTicks));
  } else {
    static_assert(Record<T>, "a member type the fuzz input cannot fill");
    boost::mp11::mp_for_each<RecordMembers<T>>(
        [&](auto member) { Fill(input, value.*member.pointer); });
  }
}

template <typename T>
T Make(FuzzedDataProvider& input) {
  T value{};
  Fill(input, value);
  return value;
}

// A session of the firmware, unit and cached records the input picks. Its
// operations are never called.
class FuzzedScope : public RecordsOnlyScope {
 public:
  explicit FuzzedScope(FuzzedDataProvider& input) {
    // Mostly the firmware versions the interlock ships with; a few inputs
    // try any version, which the version gate must also take.
    if (input.ConsumeIntegral<std::uint8_t>() < 240) {
      firmware.VersionMajor = 4;
      firmware.VersionMinor = input.ConsumeIntegralInRange<std::uint8_t>(4, 18);
    } else {
      firmware.VersionMajor = input.ConsumeIntegral<std::uint8_t>();
      firmware.VersionMinor = input.ConsumeIntegral<std::uint8_t>();
    }
    details.Variant = static_cast<KT450Variant>(input.ConsumeIntegralInRange<int>(0, 2));
    model = input.ConsumeBool() ? kt450::Model::OLED : kt450::Model::FND;
    Fill(input, configuration);
    Fill(input, conditions);
    Fill(input, gyroscope);
    Fill(input, alternatives);
    Fill(input, lastService);
  }
};

}  // namespace kt450::fuzzing
