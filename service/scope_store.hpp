#pragma once
// The one open session of the service, and the firmware version it reported
// before the last successful firmware upload.

#include <memory>
#include <optional>

#include "model/kt450_scope.hpp"
#include "model/records.hpp"

namespace kt450::service {

class ScopeStore {
 public:
  std::shared_ptr<IKT450Scope> Scope;
  std::optional<FirmwareVersion> PreviousFirmwareVersion;
};

}  // namespace kt450::service
