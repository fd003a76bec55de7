#include "service/app/progress_relays.hpp"

#include <string>

#include "service/hub/hub_arguments.hpp"
#include "service/hub/hub_clients.hpp"

namespace kt450::service {

StepProgress RelayProgressToClients::Steps() const {
  return [relay = *this](std::string_view step) {
    relay.Send(HubArguments().Text(step).Null().Null().Null());
  };
}

PortProgress RelayProgressToClients::WithPort() const {
  return [relay = *this](std::string_view step, std::optional<std::string_view> port) {
    relay.Send(HubArguments().Text(step).Text(port).Null().Null());
  };
}

DateTimeProgress RelayProgressToClients::WithDateTime() const {
  return [relay = *this](std::string_view step, std::optional<DateTime> dateTime) {
    relay.Send(HubArguments().Text(step).Null().Null().Value(dateTime));
  };
}

DateTimeProgress RelayProgressToClients::WithRequestedDateTime(DateTime requested) const {
  return [relay = *this, requested](std::string_view step, std::optional<DateTime>) {
    relay.Send(HubArguments().Text(step).Null().Null().Value(std::optional<DateTime>(requested)));
  };
}

PercentageProgress RelayProgressToClients::WithPercentage() const {
  return [relay = *this](std::string_view step, std::optional<int> percentage) {
    relay.Report(step, percentage, std::nullopt);
  };
}

void RelayProgressToClients::Report(std::string_view text, std::optional<int> percentage,
                                    const std::optional<DateTime>& dateTime) const {
  Send(HubArguments().Text(text).Null().Number(percentage).Value(dateTime));
}

RecoveryProgress RelayProgressToClients::Recovery() const {
  return [relay = *this](std::string_view step, std::optional<std::string_view> port,
                         std::optional<int>) {
    relay.Send(HubArguments().Text(step).Null().Text(port).Null());
  };
}

void RelayProgressToClients::Send(const HubArguments& arguments) const {
  // A push started with a cancelled token never goes out.
  if (token_.IsCancellationRequested()) return;
  hub_->SendAll("SendMessageToClient", arguments.Json());
}

void RelayCalibrationStatusToClients::operator()(const CalibrationStatus& status,
                                                 int secondsLeft) const {
  if (token_.IsCancellationRequested()) return;
  hub_->SendAll("SendCalibrateStatus", HubArguments().Value(status).Number(secondsLeft).Json());
}

void RelayCalibrationResultToClients::operator()(const CalibrationResult& result) const {
  if (token_.IsCancellationRequested()) return;
  hub_->SendAll("SendCalibrateResult", HubArguments().Value(result).Json());
}

}  // namespace kt450::service
