#pragma once
// The printable form that log messages show for their values: records as
// "Name { Member = value, ... }", enumerations by member name (flag
// enumerations as the joined names of their bits), booleans as "True" and
// "False", date-times as "MM/dd/yyyy HH:mm:ss", an absent value as nothing.

#include <algorithm>
#include <boost/describe/enumerators.hpp>
#include <boost/mp11/algorithm.hpp>
#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "model/date_time.hpp"
#include "model/enums.hpp"
#include "model/record.hpp"

namespace kt450 {

template <typename E>
concept DescribedEnum = std::is_enum_v<E> && boost::describe::has_describe_enumerators<E>::value;

// Every overload is declared before any is defined, so that a record's
// members of any of these types find their overload.
inline std::string ToString(bool value);
// clang-format 14 runs a requires-clause into the declaration it constrains.
// clang-format off
template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>)
std::string ToString(T value);
// clang-format on
inline std::string ToString(std::string_view value);
inline std::string ToString(const char* value);
inline std::string ToString(const std::string& value);
inline std::string ToString(const DateTime& value);
template <DescribedEnum E>
std::string ToString(E value);
template <typename T>
std::string ToString(const std::optional<T>& value);
template <Record T>
std::string ToString(const T& value);

inline std::string ToString(bool value) { return value ? "True" : "False"; }

// clang-format off
template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>)
std::string ToString(T value) {
  return std::to_string(value);  // a std::uint8_t prints as its number
}
// clang-format on

inline std::string ToString(std::string_view value) { return std::string(value); }
inline std::string ToString(const char* value) { return value == nullptr ? "" : value; }
inline std::string ToString(const std::string& value) { return value; }
inline std::string ToString(const DateTime& value) { return value.ToString(); }

template <DescribedEnum E>
std::string ToString(E value) {
  using Raw = std::underlying_type_t<E>;
  const auto raw = static_cast<Raw>(value);
  std::string text;
  bool named = false;
  boost::mp11::mp_for_each<boost::describe::describe_enumerators<E>>([&](auto member) {
    if (!named && member.value == value) {
      text = member.name;
      named = true;
    }
  });
  if (named) return text;
  if constexpr (IsFlagEnum<E>) {
    std::vector<std::pair<Raw, const char*>> bits;
    Raw covered = 0;
    boost::mp11::mp_for_each<boost::describe::describe_enumerators<E>>([&](auto member) {
      const auto bit = static_cast<Raw>(member.value);
      if (bit != 0 && (raw & bit) == bit) {
        bits.emplace_back(bit, member.name);
        covered = static_cast<Raw>(covered | bit);
      }
    });
    if (raw != 0 && covered == raw) {
      std::sort(bits.begin(), bits.end());
      for (const auto& [bit, name] : bits) {
        if (!text.empty()) text += ", ";
        text += name;
      }
      return text;
    }
  }
  return std::to_string(raw);
}

template <typename T>
std::string ToString(const std::optional<T>& value) {
  return value ? ToString(*value) : std::string();
}

template <Record T>
std::string ToString(const T& value) {
  std::string text(RecordTraits<T>::Name);
  text += " { ";
  bool first = true;
  boost::mp11::mp_for_each<RecordMembers<T>>([&](auto member) {
    if (!first) text += ", ";
    first = false;
    text += member.name;
    text += " = ";
    text += ToString(value.*member.pointer);
  });
  text += " }";
  return text;
}

}  // namespace kt450
