// The writers of every contract type, made here once so that users of the
// contract compile none of the reflection.

#include "contract/json_contract.hpp"
#include "contract/json_reflection.hpp"

namespace kt450 {

template <JsonContractType T>
std::string WriteJson(const T& value, const JsonChannel& channel) {
  std::string out;
  json_detail::WriteValue(out, value, channel);
  return out;
}

#define KT450_INSTANTIATE_WRITE(T)                                 \
  template std::string WriteJson<T>(const T&, const JsonChannel&); \
  template std::string WriteJson<std::optional<T>>(const std::optional<T>&, const JsonChannel&);
KT450_JSON_CONTRACT_TYPES(KT450_INSTANTIATE_WRITE)
#undef KT450_INSTANTIATE_WRITE

}  // namespace kt450
