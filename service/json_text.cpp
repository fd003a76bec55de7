#include "service/json_text.hpp"

#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>

namespace kt450::service {

std::string WriteJsonString(std::string_view text) { return boost::json::serialize(boost::json::string(text)); }

}  // namespace kt450::service
