#include "service/progress_relays.hpp"

#include <string>

#include "contract/json_contract.hpp"
#include "service/hub_clients.hpp"

namespace kt450::service {

StepProgress RelayProgressToClients::Steps() const {
  return [relay = *this](std::string_view step) {
    relay.Send(step, std::nullopt, "null", std::nullopt);
  };
}

PortProgress RelayProgressToClients::WithPort() const {
  return [relay = *this](std::string_view step, std::optional<std::string_view> port) {
    relay.Send(step, port, "null", std::nullopt);
  };
}

DateTimeProgress RelayProgressToClients::WithDateTime() const {
  return [relay = *this](std::string_view step, std::optional<DateTime> dateTime) {
    relay.Send(step, std::nullopt, "null", dateTime);
  };
}

DateTimeProgress RelayProgressToClients::WithRequestedDateTime(DateTime requested) const {
  return [relay = *this, requested](std::string_view step, std::optional<DateTime>) {
    relay.Send(step, std::nullopt, "null", requested);
  };
}

PercentageProgress RelayProgressToClients::WithPercentage() const {
  return [relay = *this](std::string_view step, std::optional<int> percentage) {
    relay.Report(step, percentage, std::nullopt);
  };
}

void RelayProgressToClients::Report(std::string_view text, std::optional<int> percentage,
                                    const std::optional<DateTime>& dateTime) const {
  Send(text, std::nullopt, percentage ? std::to_string(*percentage) : "null", dateTime);
}

RecoveryProgress RelayProgressToClients::Recovery() const {
  return [relay = *this](std::string_view step, std::optional<std::string_view> port,
                         std::optional<int>) {
    relay.Send(step, std::nullopt,
               port ? kt450::WriteJsonString(*port, JsonChannel::Hub()) : "null", std::nullopt);
  };
}

void RelayProgressToClients::Send(std::string_view text, std::optional<std::string_view> value,
                                  std::string third,
                                  const std::optional<DateTime>& dateTime) const {
  // A push started with a cancelled token never goes out.
  if (token_.IsCancellationRequested()) return;
  const JsonChannel channel = JsonChannel::Hub();
  std::string arguments = "[" + kt450::WriteJsonString(text, channel) + ",";
  arguments += value ? kt450::WriteJsonString(*value, channel) : "null";
  arguments += ",";
  arguments += third;
  arguments += "," + WriteJson(dateTime, channel) + "]";
  hub_->SendAll("SendMessageToClient", std::move(arguments));
}

void RelayCalibrationStatusToClients::operator()(const CalibrationStatus& status,
                                                 int secondsLeft) const {
  if (token_.IsCancellationRequested()) return;
  hub_->SendAll("SendCalibrateStatus", "[" + WriteJson(status, JsonChannel::Hub()) + "," +
                                           std::to_string(secondsLeft) + "]");
}

void RelayCalibrationResultToClients::operator()(const CalibrationResult& result) const {
  if (token_.IsCancellationRequested()) return;
  hub_->SendAll("SendCalibrateResult", "[" + WriteJson(result, JsonChannel::Hub()) + "]");
}

}  // namespace kt450::service
