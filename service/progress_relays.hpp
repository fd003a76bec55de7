#pragma once
// The progress relays that the routes hand to the session and factory
// operations: each reported step becomes the client message
// "SendMessageToClient" with four arguments (text, value, percentage,
// date-time) on every hub client. A relay queues its push and returns at
// once, so a slow or vanished client never holds up the interlock.

#include <optional>
#include <string_view>

#include "model/cancellation.hpp"
#include "model/date_time.hpp"
#include "model/progress.hpp"

namespace kt450::service {

class IHubClients;

class RelayProgressToClients {
 public:
  // `hub` must outlive every callback made here. A step reported after
  // `token` (the route's request-abort token) is cancelled is not pushed.
  RelayProgressToClients(IHubClients& hub, CancellationToken token) : hub_(&hub), token_(std::move(token)) {}

  // text, null, null, null
  StepProgress Steps() const;
  // text, port identifier, null, null: the search for an interlock.
  PortProgress WithPort() const;
  // text, null, null, the date-time the step reports (or null).
  DateTimeProgress WithDateTime() const;
  // text, null, null, `requested` with every step, whatever the step reports.
  DateTimeProgress WithRequestedDateTime(DateTime requested) const;

 private:
  void Send(std::string_view text, std::optional<std::string_view> value, std::optional<int> percentage,
            const std::optional<DateTime>& dateTime) const;

  IHubClients* hub_;
  CancellationToken token_;
};

}  // namespace kt450::service
