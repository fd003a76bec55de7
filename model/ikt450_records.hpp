#pragma once
// The records a session holds, read-only: what the API returns, what the
// command validators check a command against.
// Model, FirmwareVersion and Details are always present, the others stay
// absent until read.

#include <optional>

#include "model/records.hpp"

namespace kt450 {

class IKT450Records {
 public:
  virtual ~IKT450Records() = default;

  virtual kt450::Model Model() const = 0;
  virtual const kt450::FirmwareVersion& FirmwareVersion() const = 0;
  virtual const kt450::Details& Details() const = 0;
  virtual const std::optional<kt450::Configuration>& Configuration() const = 0;
  virtual const std::optional<kt450::Conditions>& Conditions() const = 0;
  virtual const std::optional<kt450::Gyroscope>& Gyroscope() const = 0;
  virtual const std::optional<kt450::Alternatives>& Alternatives() const = 0;
  virtual const std::optional<Service>& LastService() const = 0;
  virtual const std::optional<kt450::Diagnostics>& Diagnostics() const = 0;
  virtual const std::optional<kt450::LanguageVersion>& LanguageVersion() const = 0;
};

}  // namespace kt450
