// The readers of every contract type, made here once so that users of the
// contract compile none of the reflection.

#include "contract/json_contract.hpp"
#include "contract/json_reflection.hpp"

namespace kt450 {

template <JsonContractType T>
T ReadJsonValue(const boost::json::value& value, const JsonChannel& channel) {
  return json_detail::ReadValue<T>(value, json_detail::JsonPath{}, channel);
}

template <JsonContractType T>
T ReadJson(std::string_view text, const JsonChannel& channel) {
  return ReadJsonValue<T>(ParseJson(text), channel);
}

#define KT450_INSTANTIATE_READ(T)                                                             \
  template T ReadJson<T>(std::string_view, const JsonChannel&);                               \
  template T ReadJsonValue<T>(const boost::json::value&, const JsonChannel&);                 \
  template std::optional<T> ReadJson<std::optional<T>>(std::string_view, const JsonChannel&); \
  template std::optional<T> ReadJsonValue<std::optional<T>>(const boost::json::value&,        \
                                                            const JsonChannel&);
KT450_JSON_CONTRACT_TYPES(KT450_INSTANTIATE_READ)
#undef KT450_INSTANTIATE_READ

}  // namespace kt450
