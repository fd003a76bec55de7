#include "device/command_validators.hpp"

namespace kt450 {

SetAlternativesCommandValidator::SetAlternativesCommandValidator(const IKT450Records& scope)
    : CommandValidator(scope),
      serviceFixMaximum_(
          FirmwareAtLeast(5) && scope.Details().ProgramVariant != ProgramVariant::Offender ? 730
                                                                                           : 365) {
  using C = SetAlternativesCommand;
  RuleFor(&C::TestUnit).NotNull().IsInEnum();
  RuleFor(&C::TestMode).NotNull().IsInEnum();
  RuleFor(&C::AlarmDensity).NotNull();
  RuleFor(&C::BlowAmount).NotNull().IsInEnum();
  RuleFor(&C::ServiceFix).NotNull().InclusiveBetween(0, serviceFixMaximum_);
}

SetAlternativesCommand& SetAlternativesCommandValidator::GetTransformedCommand(
    SetAlternativesCommand& command) const {
  if (const auto& cache = scope_.Alternatives()) {
    FillAbsent(command.TestUnit, cache->TestUnit);
    FillAbsent(command.TestMode, cache->TestMode);
    FillAbsent(command.AlarmDensity, cache->AlarmDensity);
    FillAbsent(command.BlowAmount, cache->BlowAmount);
    FillAbsentCapped(command.ServiceFix, cache->ServiceFix, serviceFixMaximum_);
  }
  return command;
}

}  // namespace kt450
