#pragma once
// The one open session of the service, and the firmware version it reported
// before the last successful firmware upload. Routes, the error handler, the
// import and the stop reach the session only through the store.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>

#include "model/ikt450_scope.hpp"
#include "model/records.hpp"
#include "service/host/results.hpp"

namespace kt450::service {

class ScopeStore {
 public:
  // The stored session; null when there is none.
  const std::shared_ptr<IKT450Scope>& Scope() const { return scope_; }

  // Stores `scope` (null empties the store) in place of the stored session,
  // which is let go without a disposal. Once the stop has begun nothing is
  // stored: `scope` is let go as the stop let go of the stored one, which
  // closes its port.
  void Replace(std::shared_ptr<IKT450Scope> scope);

  // Empties the store, then disposes of the session it held: nothing may use
  // a closing session. False when no session was stored. A failed disposal
  // is raised with the store already empty.
  Awaitable<bool> DisposeAsync();

  // Awaits `operation(IKT450Scope&)`, an Awaitable<Result>, on the stored
  // session and answers its result; without a session the operation is not
  // run and the answer is 400 "No scope exist".
  template <class Operation>
  Awaitable<Result> WithScopeAsync(Operation operation) {
    const std::shared_ptr<IKT450Scope> scope = scope_;
    if (!scope) co_return NoScope();
    co_return co_await operation(*scope);
  }

  // The firmware version of the session before its last successful upload:
  // the import adapts settings read from the earlier firmware with it.
  const std::optional<FirmwareVersion>& PreviousFirmwareVersion() const {
    return previousFirmwareVersion_;
  }
  void SetPreviousFirmwareVersion(FirmwareVersion before) { previousFirmwareVersion_ = before; }

  // Begins the stop: lets go of the stored session while the io_context
  // still runs, and of every session stored from now on.
  void Stop();

 private:
  static Result NoScope();

  std::shared_ptr<IKT450Scope> scope_;
  std::optional<FirmwareVersion> previousFirmwareVersion_;
  bool stopped_ = false;
};

}  // namespace kt450::service
