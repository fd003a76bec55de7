#pragma once
// Reading the arguments of the hub method MessageToClient and writing those of
// the message it relays, by the JSON rules of the hub channel: integers only
// as JSON numbers, date-times in the contract's ISO 8601 text form.
// ReadMessageToClientArguments is the one place a client's arguments are read.

#include <boost/json/array.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/date_time.hpp"

namespace kt450::service {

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
