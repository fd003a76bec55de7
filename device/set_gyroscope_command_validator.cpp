#include "device/command_validators.hpp"

namespace kt450 {

SetGyroscopeCommandValidator::SetGyroscopeCommandValidator(const IKT450Records& scope)
    : CommandValidator(scope) {
  using C = SetGyroscopeCommand;
  // The gyroscope sits in the control box.
  RuleForCommand().Must(
      [this](const C&, const C*) { return scope_.Details().Variant == KT450Variant::Controlbox; });
  RuleFor(&C::Sensitivity).NotNull().IsInEnum();
}

SetGyroscopeCommand& SetGyroscopeCommandValidator::GetTransformedCommand(
    SetGyroscopeCommand& command) const {
  if (const auto& cache = scope_.Gyroscope()) FillAbsent(command.Sensitivity, cache->Sensitivity);
  return command;
}

}  // namespace kt450
