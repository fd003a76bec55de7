#pragma once
// The progress relays that the routes hand to the session and factory
// operations: each reported step becomes the client message
// "SendMessageToClient" with four arguments (text, value, percentage,
// date-time) on every hub client. A relay queues its push and returns at
// once, so a slow or vanished client never holds up the interlock.

#include <optional>
#include <string>
#include <string_view>

#include "model/cancellation.hpp"
#include "model/date_time.hpp"
#include "model/progress.hpp"

namespace kt450::service {

class HubArguments;
class IHubClients;

class RelayProgressToClients {
 public:
  // `hub` must outlive every callback made here. A step reported after
  // `token` (the route's request-abort token) is cancelled is not pushed.
  RelayProgressToClients(IHubClients& hub, CancellationToken token)
      : hub_(&hub), token_(std::move(token)) {}

  // text, null, null, null
  StepProgress Steps() const;
  // text, port identifier, null, null: the search for an interlock.
  PortProgress WithPort() const;
  // text, null, null, the date-time the step reports (or null).
  DateTimeProgress WithDateTime() const;
  // text, null, null, `requested` with every step, whatever the step reports.
  DateTimeProgress WithRequestedDateTime(DateTime requested) const;
  // text, null, percentage (or null), null.
  PercentageProgress WithPercentage() const;
  // text, null, port identifier (or null), null: a recovery's clients read
  // the port where other steps carry the percentage, which is never sent.
  RecoveryProgress Recovery() const;
  // text, null, percentage (or null), date-time (or null): a step that the
  // caller reports itself rather than through an operation's callback.
  void Report(std::string_view text, std::optional<int> percentage,
              const std::optional<DateTime>& dateTime) const;

 private:
  // The four arguments of "SendMessageToClient".
  void Send(const HubArguments& arguments) const;

  IHubClients* hub_;
  CancellationToken token_;
};

// The calibration's status frames as "SendCalibrateStatus" (status, seconds
// left) on every hub client; queued like the steps above.
class RelayCalibrationStatusToClients {
 public:
  RelayCalibrationStatusToClients(IHubClients& hub, CancellationToken token)
      : hub_(&hub), token_(std::move(token)) {}
  void operator()(const CalibrationStatus& status, int secondsLeft) const;

 private:
  IHubClients* hub_;
  CancellationToken token_;
};

// The calibration's result frames as "SendCalibrateResult" (result).
class RelayCalibrationResultToClients {
 public:
  RelayCalibrationResultToClients(IHubClients& hub, CancellationToken token)
      : hub_(&hub), token_(std::move(token)) {}
  void operator()(const CalibrationResult& result) const;

 private:
  IHubClients* hub_;
  CancellationToken token_;
};

}  // namespace kt450::service
