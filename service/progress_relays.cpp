#include "service/progress_relays.hpp"

#include <string>

#include "contract/json_contract.hpp"
#include "service/hub_clients.hpp"

namespace kt450::service {

StepProgress RelayProgressToClients::Steps() const {
  return [relay = *this](std::string_view step) { relay.Send(step, std::nullopt, std::nullopt, std::nullopt); };
}

PortProgress RelayProgressToClients::WithPort() const {
  return [relay = *this](std::string_view step, std::optional<std::string_view> port) {
    relay.Send(step, port, std::nullopt, std::nullopt);
  };
}

DateTimeProgress RelayProgressToClients::WithDateTime() const {
  return [relay = *this](std::string_view step, std::optional<DateTime> dateTime) {
    relay.Send(step, std::nullopt, std::nullopt, dateTime);
  };
}

DateTimeProgress RelayProgressToClients::WithRequestedDateTime(DateTime requested) const {
  return [relay = *this, requested](std::string_view step, std::optional<DateTime>) {
    relay.Send(step, std::nullopt, std::nullopt, requested);
  };
}

void RelayProgressToClients::Send(std::string_view text, std::optional<std::string_view> value,
                                  std::optional<int> percentage, const std::optional<DateTime>& dateTime) const {
  // A push started with a cancelled token never goes out.
  if (token_.IsCancellationRequested()) return;
  const JsonChannel channel = JsonChannel::Hub();
  std::string arguments = "[" + kt450::WriteJsonString(text, channel) + ",";
  arguments += value ? kt450::WriteJsonString(*value, channel) : "null";
  arguments += ",";
  arguments += percentage ? std::to_string(*percentage) : "null";
  arguments += "," + WriteJson(dateTime, channel) + "]";
  hub_->SendAll("SendMessageToClient", std::move(arguments));
}

}  // namespace kt450::service
