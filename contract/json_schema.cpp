// The schemas of every contract type, made from the same member lists that
// drive the reader and the writer, so that the description cannot drift
// from what the channels accept.

#include "contract/json_schema.hpp"

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include "contract/json_reflection.hpp"

namespace kt450 {
namespace json_detail {

template <typename T>
json::object SchemaOf(const JsonChannel& channel) {
  if constexpr (IsOptional<T>) {
    json::object schema = SchemaOf<typename T::value_type>(channel);
    schema["nullable"] = true;
    return schema;
  } else if constexpr (std::is_same_v<T, bool>) {
    return {{"type", "boolean"}};
  } else if constexpr (ContractInteger<T> || ContractEnum<T>) {
    return {{"type", "integer"}, {"format", "int32"}};
  } else if constexpr (std::is_same_v<T, std::string>) {
    return {{"type", "string"}};
  } else if constexpr (std::is_same_v<T, DateTime>) {
    return {{"type", "string"}, {"format", "date-time"}};
  } else if constexpr (IsVector<T>::value) {
    return {{"type", "array"}, {"items", SchemaOf<typename T::value_type>(channel)}};
  } else if constexpr (ContractObject<T>) {
    const auto& names = MemberNames<T>(channel.CamelCaseNames);
    json::object properties;
    json::array required;
    std::size_t index = 0;
    mp11::mp_for_each<JsonMembers<T>>([&](auto member) {
      using Member =
          std::remove_cvref_t<decltype(MemberValue(std::declval<const T&>(), member.pointer))>;
      properties[names[index]] = SchemaOf<Member>(channel);
      if (IsRequiredMember<T>(member.name)) required.push_back(json::string(names[index]));
      ++index;
    });
    json::object schema{{"type", "object"}};
    if (!required.empty()) schema["required"] = std::move(required);
    schema["properties"] = std::move(properties);
    return schema;
  } else {
    static_assert(!sizeof(T), "not a type of the JSON contract");
  }
}

}  // namespace json_detail

template <JsonContractType T>
std::string JsonSchema(const JsonChannel& channel) {
  return boost::json::serialize(json_detail::SchemaOf<T>(channel));
}

#define KT450_INSTANTIATE_SCHEMA(T) template std::string JsonSchema<T>(const JsonChannel&);
KT450_JSON_CONTRACT_TYPES(KT450_INSTANTIATE_SCHEMA)
#undef KT450_INSTANTIATE_SCHEMA

}  // namespace kt450
