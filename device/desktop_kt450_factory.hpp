#pragma once
// The entry to the interlock: lists the serial ports, finds the interlock by
// trying one port after another until a session opens, and remembers the port
// where it was last found so that the next search tries it first. One factory
// lives as long as the process.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/async_lock.hpp"
#include "device/clock.hpp"
#include "model/communication_medium.hpp"
#include "model/kt450_factory.hpp"
#include "model/logger.hpp"

namespace kt450 {

class DesktopKT450Factory final : public IKT450Factory {
 public:
  // What the factory takes from the computer. Tests replace it with fakes.
  struct Platform {
    // The serial port names, in the facility's order.
    std::function<std::vector<std::string>()> ListPorts;
    // Opens a medium on a port; fails when the port cannot be opened.
    std::function<Awaitable<std::shared_ptr<ICommunicationMedium>>(std::string port,
                                                                   CancellationToken token)>
        OpenMedium;
    // The clock of the sessions the factory opens.
    std::shared_ptr<IClock> Clock;
  };

  // The computer's serial ports, opened as SerialPortMedium.
  static Platform SerialPorts();

  // `logger` may be null; it is handed to every session the factory opens.
  explicit DesktopKT450Factory(std::shared_ptr<ILogger> logger, Platform platform = SerialPorts());

  // Null when the search ended in a not-supported error, which is logged.
  Awaitable<std::shared_ptr<IKT450Scope>> CreateScopeAsync(PortProgress progress,
                                                           CancellationToken token) override;
  // Opens the listed port that `identifier` names by its whole path or its
  // last path segment (or, when that is blank, the port where an interlock
  // was last found) and brings back the interlock that hangs in its boot
  // loader there. A name outside the list fails as a port that cannot be
  // opened, and nothing is opened. Runs under the factory lock; a failed
  // recovery disposes the medium and raises its error.
  Awaitable<std::shared_ptr<IKT450Scope>> RecoverInterlock(ByteSpan firmware,
                                                           std::optional<std::string> identifier,
                                                           RecoveryProgress progress,
                                                           CancellationToken token) override;
  // The ports in the facility's order until an interlock has been found; then
  // by name, with the port where it was found last.
  std::vector<std::string> GetIdentifiers() override;

  // Tries the ports one after another, the last good port first, and returns
  // the first session that opens. Runs under the factory lock.
  Awaitable<std::shared_ptr<IKT450Scope>> FindWindowsSerial(PortProgress progress,
                                                            CancellationToken token);

 private:
  std::shared_ptr<ILogger> logger_;
  Platform platform_;
  AsyncLock lock_;
  std::optional<std::string> lastPort_;
};

}  // namespace kt450
