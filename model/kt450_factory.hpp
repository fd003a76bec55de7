#pragma once
// Creates sessions: finds an interlock on the serial ports, or brings one back
// from its boot loader.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/awaitable.hpp"
#include "model/bytes.hpp"
#include "model/cancellation.hpp"
#include "model/ikt450_scope.hpp"
#include "model/progress.hpp"

namespace kt450 {

class IKT450Factory {
 public:
  virtual ~IKT450Factory() = default;

  // A session with the first interlock found; null when none was opened.
  virtual Awaitable<std::shared_ptr<IKT450Scope>> CreateScopeAsync(PortProgress progress,
                                                                   CancellationToken token) = 0;
  virtual Awaitable<std::shared_ptr<IKT450Scope>> RecoverInterlock(
      ByteSpan firmware, std::optional<std::string> identifier, RecoveryProgress progress,
      CancellationToken token) = 0;
  // The names of the computer's serial ports.
  virtual std::vector<std::string> GetIdentifiers() = 0;
};

}  // namespace kt450
