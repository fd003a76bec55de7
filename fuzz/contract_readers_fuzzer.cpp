// Feeds arbitrary text to the reader of every request-body type of the HTTP
// API, on the HTTP and the hub channel. The first byte picks the type (its
// low four bits) and the channel (bit 4); the rest is the body. A reader may
// only return a value or raise JsonReadException; a value it returns must
// survive a write and a second read unchanged, and its written forms must be
// valid JSON in both escaping modes.

#include <boost/json/value.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "contract/json_contract.hpp"
#include "model/record.hpp"

namespace {

using namespace kt450;

void Require(bool condition) {
  if (!condition) std::abort();
}

template <typename T>
void ReadBody(std::string_view body, const JsonChannel& channel) {
  std::optional<T> value;
  try {
    value = ReadJson<std::optional<T>>(body, channel);
  } catch (const JsonReadException&) {
    return;
  }
  if (!value) return;
  // The defaults write null members, so a required member that was given as
  // null (a variant of an end-of-service command) is written as well.
  const auto defaults = JsonChannel::Defaults();
  const std::string written = WriteJson(*value, defaults);
  const T back = ReadJson<T>(written, defaults);
  Require(WriteJson(back, defaults) == written);
  if constexpr (Record<T>) Require(back == *value);
  ParseJson(WriteJson(*value, JsonChannel::Http()));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Local date-times round-trip exactly only where no clock change makes a
  // local time ambiguous.
  setenv("TZ", "UTC0", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  const JsonChannel channel = (data[0] & 0x10) != 0 ? JsonChannel::Hub() : JsonChannel::Http();
  switch ((data[0] & 0x0F) % 10) {
    case 0: ReadBody<DiagnosticsCommand>(body, channel); break;
    case 1: ReadBody<CalibrateCommand>(body, channel); break;
    case 2: ReadBody<SetDetailsCommand>(body, channel); break;
    case 3: ReadBody<SetAlternativesCommand>(body, channel); break;
    case 4: ReadBody<SetGyroscopeCommand>(body, channel); break;
    case 5: ReadBody<SetConditionsCommand>(body, channel); break;
    case 6: ReadBody<SetConfigurationCommand>(body, channel); break;
    case 7: ReadBody<EndServiceCommand>(body, channel); break;
    case 8: ReadBody<CommandCollection>(body, channel); break;
    case 9: ReadBody<V1Data>(body, channel); break;
  }
  return 0;
}
