#pragma once
// One validator per command that changes the interlock. Each is built with the
// session for one operation call: GetTransformedCommand completes the command
// from the session's cached records and clears what the firmware lacks, then
// ValidateAndThrow checks it against the rules and the firmware version.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <type_traits>

#include "device/validation.hpp"
#include "model/commands.hpp"
#include "model/ikt450_records.hpp"
#include "model/version.hpp"

namespace kt450 {

template <typename T>
class CommandValidator : public AbstractValidator<T> {
 protected:
  explicit CommandValidator(const IKT450Records& scope) : scope_(scope) {}

  // The session's firmware is 4.minor or later.
  bool FirmwareAtLeast(int minor) const {
    const auto& firmware = scope_.FirmwareVersion();
    return VersionExtensions::GreaterOrEqualTo(4, minor, firmware.VersionMajor,
                                               firmware.VersionMinor);
  }

  // An absent member keeps the interlock's current value.
  template <typename V, typename Cached>
  static void FillAbsent(std::optional<V>& member, const Cached& cached) {
    if (!member) member = cached;
  }

  // The same, capped at the rule's limit so that a value the rules would
  // refuse is not sent back unasked.
  template <typename V>
  static void FillAbsentCapped(std::optional<V>& member, std::type_identity_t<V> cached,
                               std::type_identity_t<V> limit) {
    if (!member) member = std::min(cached, limit);
  }

  const IKT450Records& scope_;
};

class CalibrateCommandValidator final : public CommandValidator<CalibrateCommand> {
 public:
  // Throws ValidationException when the firmware needs the conditions to
  // calibrate and the session has not read them.
  explicit CalibrateCommandValidator(const IKT450Records& scope);
};

class EndServiceCommandValidator final : public CommandValidator<EndServiceCommand> {
 public:
  explicit EndServiceCommandValidator(const IKT450Records& scope);
  EndServiceCommand& GetTransformedCommand(EndServiceCommand& command) const;
};

class SetAlternativesCommandValidator final : public CommandValidator<SetAlternativesCommand> {
 public:
  explicit SetAlternativesCommandValidator(const IKT450Records& scope);
  SetAlternativesCommand& GetTransformedCommand(SetAlternativesCommand& command) const;

 private:
  std::uint16_t serviceFixMaximum_;
};

class SetConditionsCommandValidator final : public CommandValidator<SetConditionsCommand> {
 public:
  explicit SetConditionsCommandValidator(const IKT450Records& scope);
  SetConditionsCommand& GetTransformedCommand(SetConditionsCommand& command) const;
};

class SetConfigurationCommandValidator final : public CommandValidator<SetConfigurationCommand> {
 public:
  explicit SetConfigurationCommandValidator(const IKT450Records& scope);
  SetConfigurationCommand& GetTransformedCommand(SetConfigurationCommand& command) const;
  // The option without the bits the session's firmware does not know.
  std::optional<CorvaneOption> CleanupCorvaneOption(std::optional<CorvaneOption> option) const;
};

class SetDetailsCommandValidator final : public CommandValidator<SetDetailsCommand> {
 public:
  explicit SetDetailsCommandValidator(const IKT450Records& scope);
  SetDetailsCommand& GetTransformedCommand(SetDetailsCommand& command) const;
};

class SetGyroscopeCommandValidator final : public CommandValidator<SetGyroscopeCommand> {
 public:
  explicit SetGyroscopeCommandValidator(const IKT450Records& scope);
  SetGyroscopeCommand& GetTransformedCommand(SetGyroscopeCommand& command) const;
};

}  // namespace kt450
