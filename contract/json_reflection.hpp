#pragma once
// The reader and writer behind the contract, driven by the Boost.Describe
// descriptors of the records: one member list per type gives the names, the
// order and the value types on both sides. Included by the contract's own
// sources, which instantiate it for every contract type; users go through
// contract/json_contract.hpp.

#include <array>
#include <boost/describe/enumerators.hpp>
#include <boost/describe/members.hpp>
#include <boost/json/value.hpp>
#include <boost/mp11/algorithm.hpp>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "contract/json_channel.hpp"
#include "contract/json_date_time.hpp"
#include "contract/json_escaping.hpp"
#include "contract/json_naming.hpp"
#include "model/commands.hpp"
#include "model/date_time.hpp"
#include "model/is_optional.hpp"

namespace kt450::json_detail {

namespace describe = boost::describe;
namespace json = boost::json;
namespace mp11 = boost::mp11;

// Where the reader stands, as a chain of frames on the stack; turned into
// text ("$.endServiceCommand.variant", "$.standardSettings[2].data[0]") only
// when a read fails.
struct JsonPath {
  const JsonPath* Parent = nullptr;
  std::string_view Key;
  std::size_t Index = 0;
  bool IsIndex = false;
};

std::string FormatPath(const JsonPath& path);
[[noreturn]] void ThrowNotConvertible(const std::string& typeName, const JsonPath& path);
[[noreturn]] void ThrowMissingRequired(const std::string& typeName, const std::string& names);
bool NamesMatch(std::string_view input, std::string_view name, bool caseInsensitive);

template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};

template <typename T>
concept ContractInteger = std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::int16_t> ||
    std::is_same_v<T, std::uint16_t> || std::is_same_v<T, std::int32_t>;

template <typename T>
concept ContractEnum = std::is_enum_v<T> && describe::has_describe_enumerators<T>::value;

// An interface is described by its accessors, a record by its data members.
template <typename T>
using JsonMembers =
    describe::describe_members<T, std::is_abstract_v<T>
                                      ? (describe::mod_public | describe::mod_function)
                                      : describe::mod_public>;

template <typename T>
concept ContractObject = describe::has_describe_members<T>::value;

// Members that a body must name, even when only to give them null.
template <typename T>
constexpr bool IsRequiredMember(std::string_view declaredName) {
  if constexpr (std::is_same_v<T, CalibrateCommand>) {
    return declaredName == "Altitude";
  } else if constexpr (std::is_same_v<T, EndServiceCommand>) {
    return declaredName == "ServiceTime" || declaredName == "Variant";
  } else {
    return false;
  }
}

template <typename T>
constexpr bool HasRequiredMembers() {
  bool any = false;
  mp11::mp_for_each<JsonMembers<T>>(
      [&](auto member) { any = any || IsRequiredMember<T>(member.name); });
  return any;
}

// The qualified name of a class or enumeration as the compiler spells it,
// "kt450::Log::Row" for instance.
template <typename T>
std::string_view PrettyName() {
  std::string_view text = __PRETTY_FUNCTION__;
  const auto start = text.find("T = ") + 4;
  const auto end = text.find_first_of(";]", start);
  return text.substr(start, end - start);
}

template <typename T>
std::string TypeName() {
  if constexpr (std::is_same_v<T, bool>) {
    return "bool";
  } else if constexpr (std::is_same_v<T, std::uint8_t>) {
    return "std::uint8_t";
  } else if constexpr (std::is_same_v<T, std::int16_t>) {
    return "std::int16_t";
  } else if constexpr (std::is_same_v<T, std::uint16_t>) {
    return "std::uint16_t";
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    return "std::int32_t";
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "std::string";
  } else if constexpr (IsOptional<T>) {
    return "std::optional<" + TypeName<typename T::value_type>() + ">";
  } else if constexpr (IsVector<T>::value) {
    return "std::vector<" + TypeName<typename T::value_type>() + ">";
  } else {
    return std::string(PrettyName<T>());
  }
}

// The JSON names of T's members in declaration order, made once per type and
// naming rule and kept.
template <typename T>
const std::vector<std::string>& MemberNames(bool camelCase) {
  static const auto names = [] {
    std::array<std::vector<std::string>, 2> lists;
    mp11::mp_for_each<JsonMembers<T>>([&](auto member) {
      lists[0].emplace_back(member.name);
      lists[1].push_back(CamelCaseName(member.name));
    });
    return lists;
  }();
  return names[camelCase ? 1 : 0];
}

template <typename T, typename Pointer>
decltype(auto) MemberValue(const T& object, Pointer pointer) {
  if constexpr (std::is_member_function_pointer_v<Pointer>) {
    return (object.*pointer)();
  } else {
    return (object.*pointer);
  }
}

// ---- reading ----------------------------------------------------------------

template <typename T>
T ReadValue(const json::value& value, const JsonPath& path, const JsonChannel& channel);

// A JSON integer token as text: an optional minus and digits without
// leading zeros, as a number literal would be written.
template <ContractInteger T>
std::optional<T> IntegerFromText(std::string_view text) {
  const std::string_view digits = !text.empty() && text[0] == '-' ? text.substr(1) : text;
  if (digits.empty() || (digits[0] == '0' && digits.size() > 1)) return std::nullopt;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::int64_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (!std::in_range<T>(number)) return std::nullopt;
  return static_cast<T>(number);
}

// A JSON number without fraction or exponent that fits the width; the DOM
// keeps such numbers as 64-bit integers and everything else as a double.
template <typename T>
std::optional<T> IntegerFromNumber(const json::value& value) {
  if (const auto* number = value.if_int64(); number && std::in_range<T>(*number)) {
    return static_cast<T>(*number);
  }
  if (const auto* number = value.if_uint64(); number && std::in_range<T>(*number)) {
    return static_cast<T>(*number);
  }
  return std::nullopt;
}

template <typename T>
T ReadObject(const json::value& value, const JsonPath& path, const JsonChannel& channel) {
  static_assert(!std::is_abstract_v<T>, "an interface is written only");
  const json::object* object = value.if_object();
  if (object == nullptr) ThrowNotConvertible(TypeName<T>(), path);
  using Members = JsonMembers<T>;
  const auto& names = MemberNames<T>(channel.CamelCaseNames);
  std::array<bool, mp11::mp_size<Members>::value> present{};
  T result{};
  for (const auto& entry : *object) {
    const std::string_view key = entry.key();
    std::size_t index = 0;
    bool matched = false;
    mp11::mp_for_each<Members>([&](auto member) {
      if (!matched && NamesMatch(key, names[index], channel.CaseInsensitiveNames)) {
        matched = true;
        present[index] = true;
        using Member = std::remove_cvref_t<decltype(result.*member.pointer)>;
        const JsonPath child{.Parent = &path, .Key = key, .Index = 0, .IsIndex = false};
        result.*member.pointer = ReadValue<Member>(entry.value(), child, channel);
      }
      ++index;
    });
  }
  if constexpr (HasRequiredMembers<T>()) {
    std::string missing;
    std::size_t index = 0;
    mp11::mp_for_each<Members>([&](auto member) {
      // The list stops after the name that takes it to 60 characters.
      if (IsRequiredMember<T>(member.name) && !present[index] && missing.size() < 60) {
        if (!missing.empty()) missing += ", ";
        missing += '\'' + names[index] + '\'';
      }
      ++index;
    });
    if (!missing.empty()) ThrowMissingRequired(TypeName<T>(), missing);
  }
  return result;
}

template <typename T>
T ReadValue(const json::value& value, const JsonPath& path, const JsonChannel& channel) {
  if constexpr (IsOptional<T>) {
    if (value.is_null()) return std::nullopt;
    return ReadValue<typename T::value_type>(value, path, channel);
  } else if constexpr (std::is_same_v<T, bool>) {
    if (const bool* flag = value.if_bool()) return *flag;
  } else if constexpr (ContractInteger<T>) {
    if (auto number = IntegerFromNumber<T>(value)) return *number;
    if (const json::string* text = value.if_string(); text && channel.IntegersFromStrings) {
      if (auto number = IntegerFromText<T>(*text)) return *number;
    }
  } else if constexpr (ContractEnum<T>) {
    // Numbers only, on every channel; any value of the width is kept.
    if (auto number = IntegerFromNumber<std::underlying_type_t<T>>(value)) {
      return static_cast<T>(*number);
    }
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (const json::string* text = value.if_string()) return std::string(*text);
  } else if constexpr (std::is_same_v<T, DateTime>) {
    if (const json::string* text = value.if_string()) {
      if (auto parsed = ParseIsoDateTime(*text)) return parsed->ToContractValue();
    }
  } else if constexpr (IsVector<T>::value) {
    if (const json::array* array = value.if_array()) {
      T result;
      result.reserve(array->size());
      for (std::size_t i = 0; i < array->size(); ++i) {
        const JsonPath child{.Parent = &path, .Key = {}, .Index = i, .IsIndex = true};
        result.push_back(ReadValue<typename T::value_type>((*array)[i], child, channel));
      }
      return result;
    }
  } else if constexpr (ContractObject<T>) {
    return ReadObject<T>(value, path, channel);
  } else {
    static_assert(!sizeof(T), "not a type of the JSON contract");
  }
  ThrowNotConvertible(TypeName<T>(), path);
}

// ---- writing ----------------------------------------------------------------

template <typename T>
void WriteValue(std::string& out, const T& value, const JsonChannel& channel);

template <std::integral T>
void WriteInteger(std::string& out, T value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

template <typename T>
void WriteObject(std::string& out, const T& object, const JsonChannel& channel) {
  const auto& names = MemberNames<T>(channel.CamelCaseNames);
  std::size_t index = 0;
  bool first = true;
  out += '{';
  mp11::mp_for_each<JsonMembers<T>>([&](auto member) {
    const auto& memberValue = MemberValue(object, member.pointer);
    using Member = std::remove_cvref_t<decltype(memberValue)>;
    bool skip = false;
    if constexpr (IsOptional<Member>) {
      skip = !memberValue.has_value() && channel.OmitNullMembers;
    }
    if (!skip) {
      if (!first) out += ',';
      first = false;
      AppendJsonString(out, names[index], channel.Escaping);
      out += ':';
      WriteValue(out, memberValue, channel);
    }
    ++index;
  });
  out += '}';
}

template <typename T>
void WriteValue(std::string& out, const T& value, const JsonChannel& channel) {
  if constexpr (IsOptional<T>) {
    if (value) {
      WriteValue(out, *value, channel);
    } else {
      out += "null";
    }
  } else if constexpr (std::is_same_v<T, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (ContractInteger<T>) {
    WriteInteger(out, value);
  } else if constexpr (ContractEnum<T>) {
    // Also values that name no member, and sums of option bits.
    WriteInteger(out, static_cast<std::underlying_type_t<T>>(value));
  } else if constexpr (std::is_same_v<T, std::string>) {
    AppendJsonString(out, value, channel.Escaping);
  } else if constexpr (std::is_same_v<T, DateTime>) {
    out += '"';
    AppendJsonDateTime(out, value);
    out += '"';
  } else if constexpr (IsVector<T>::value) {
    out += '[';
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i != 0) out += ',';
      WriteValue(out, value[i], channel);
    }
    out += ']';
  } else if constexpr (ContractObject<T>) {
    WriteObject(out, value, channel);
  } else {
    static_assert(!sizeof(T), "not a type of the JSON contract");
  }
}

}  // namespace kt450::json_detail
