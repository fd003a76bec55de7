#include "service/host/json_text.hpp"

#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>

#include "contract/json_contract.hpp"

namespace kt450::service {

std::string WriteJsonString(std::string_view text) {
  return boost::json::serialize(boost::json::string(text));
}

JsonStringWriters ContractJsonStringWriters() {
  return {
      [](std::string_view text) { return kt450::WriteJsonString(text, JsonChannel::Defaults()); },
      [](std::string_view text) { return kt450::WriteJsonString(text, JsonChannel::Hub()); }};
}

}  // namespace kt450::service
