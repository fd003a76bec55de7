#pragma once
// Reading the arguments of the hub method MessageToClient and writing those of
// the messages sent to the clients, by the JSON rules of the hub channel:
// integers only as JSON numbers, date-times in the contract's ISO 8601 text
// form. ReadMessageToClientArguments is the one place a client's arguments
// are read, HubArguments the one writer of a client message's arguments.

#include <boost/json/array.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "contract/json_contract.hpp"
#include "model/date_time.hpp"

namespace kt450::service {

// The arguments of a client message as one JSON array, one typed value after
// the other: HubArguments().Text("Step").Null().Number(40).Json() is
// ["Step",null,40].
class HubArguments {
 public:
  // A JSON string, or null when absent.
  HubArguments& Text(std::optional<std::string_view> text);
  // A JSON number, or null when absent.
  HubArguments& Number(std::optional<std::int64_t> number);
  // A value of the contract (a record, an optional, a date-time) as the hub
  // channel writes it.
  template <JsonContractType T>
  HubArguments& Value(const T& value) {
    return Written(WriteJson(value, JsonChannel::Hub()));
  }
  HubArguments& Null() { return Written("null"); }
  // A value the caller wrote with a writer of its own.
  HubArguments& Written(std::string_view json);

  std::string Json() const;

 private:
  std::string json_ = "[";
};

struct MessageToClientArguments {
  std::string key;
  std::optional<std::string> stringValue;
  std::optional<std::int32_t> intValue;
  std::optional<DateTime> dateTime;
};

// Throws hub::ArgumentError when `arguments` are not exactly a key (string),
// a string or null, a 32-bit integer or null, and a date-time or null.
MessageToClientArguments ReadMessageToClientArguments(const boost::json::array& arguments);

// The JSON array [stringValue, intValue, dateTime], nulls in place of absent values.
std::string WriteMessageToClientArguments(const std::optional<std::string>& stringValue,
                                          std::optional<std::int32_t> intValue,
                                          const std::optional<DateTime>& dateTime);

// The ISO 8601 extended forms of a date or a date-time, read as the contract
// reads a date-time member: "Z" gives a UTC value, an offset a local one (the
// instant converted to local time), no offset an unspecified one.
std::optional<DateTime> ReadDateTimeText(std::string_view text);
// The contract's text of a date-time: yyyy-MM-ddTHH:mm:ss, the fraction
// without trailing zeros, then "Z" for UTC, the local offset for local values
// and nothing for unspecified ones.
std::string WriteDateTimeText(const DateTime& value);

}  // namespace kt450::service
