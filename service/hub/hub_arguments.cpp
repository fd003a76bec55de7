#include "service/hub/hub_arguments.hpp"

#include <boost/json/value.hpp>
#include <limits>

#include "contract/json_contract.hpp"
#include "contract/json_date_time.hpp"
#include "service/hub/hub_protocol.hpp"

namespace kt450::service {
namespace json = boost::json;

namespace {

constexpr std::size_t MessageToClientArity = 4;

[[noreturn]] void Reject(std::size_t position, std::string_view expected) {
  throw hub::ArgumentError("Argument " + std::to_string(position) + " is not " +
                           std::string(expected) + ".");
}

std::optional<std::string> ReadNullableString(const json::value& value, std::size_t position) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) Reject(position, "a string or null");
  return std::string(value.get_string());
}

// A JSON number without fraction or exponent that fits 32 bits; the hub takes
// no integers written as strings.
std::optional<std::int32_t> ReadNullableInt32(const json::value& value, std::size_t position) {
  if (value.is_null()) return std::nullopt;
  if (value.is_int64()) {
    const std::int64_t number = value.get_int64();
    if (number >= std::numeric_limits<std::int32_t>::min() &&
        number <= std::numeric_limits<std::int32_t>::max()) {
      return static_cast<std::int32_t>(number);
    }
  }
  Reject(position, "a 32-bit integer or null");
}

std::optional<DateTime> ReadNullableDateTime(const json::value& value, std::size_t position) {
  if (value.is_null()) return std::nullopt;
  if (value.is_string()) {
    if (auto dateTime = ReadDateTimeText(value.get_string())) return dateTime;
  }
  Reject(position, "an ISO 8601 date-time or null");
}

}  // namespace

MessageToClientArguments ReadMessageToClientArguments(const json::array& arguments) {
  if (arguments.size() != MessageToClientArity) {
    throw hub::ArgumentError("Invocation provides " + std::to_string(arguments.size()) +
                             " argument(s) but target expects " +
                             std::to_string(MessageToClientArity) + ".");
  }
  MessageToClientArguments read;
  if (!arguments[0].is_string()) Reject(1, "a string");
  read.key = std::string(arguments[0].get_string());
  read.stringValue = ReadNullableString(arguments[1], 2);
  read.intValue = ReadNullableInt32(arguments[2], 3);
  read.dateTime = ReadNullableDateTime(arguments[3], 4);
  return read;
}

std::string WriteMessageToClientArguments(const std::optional<std::string>& stringValue,
                                          std::optional<std::int32_t> intValue,
                                          const std::optional<DateTime>& dateTime) {
  return HubArguments().Value(stringValue).Value(intValue).Value(dateTime).Json();
}

HubArguments& HubArguments::Text(std::optional<std::string_view> text) {
  if (!text) return Null();
  return Written(kt450::WriteJsonString(*text, JsonChannel::Hub()));
}

HubArguments& HubArguments::Number(std::optional<std::int64_t> number) {
  if (!number) return Null();
  return Written(std::to_string(*number));
}

HubArguments& HubArguments::Written(std::string_view json) {
  if (json_.size() > 1) json_ += ',';
  json_ += json;
  return *this;
}

std::string HubArguments::Json() const { return json_ + ']'; }

std::optional<DateTime> ReadDateTimeText(std::string_view text) {
  const auto read = ParseIsoDateTime(text);
  if (!read) return std::nullopt;
  return read->ToContractValue();
}

std::string WriteDateTimeText(const DateTime& value) { return FormatJsonDateTime(value); }

}  // namespace kt450::service
