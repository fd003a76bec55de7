#include "device/command_validators.hpp"

namespace kt450 {

SetConditionsCommandValidator::SetConditionsCommandValidator(const IKT450Records& scope)
    : CommandValidator(scope) {
  using C = SetConditionsCommand;
  // The members that exist by firmware are chosen once, here; only the
  // whole-command gate reads the firmware when the rules run.
  const bool has413 = FirmwareAtLeast(13);
  const bool has416 = FirmwareAtLeast(16);
  const bool has417 = FirmwareAtLeast(17);
  const bool has418 = FirmwareAtLeast(18);
  const auto timeRetest2 = [this, has416] {
    if (has416) {
      RuleFor(&C::TimeRetest2).NotNull().InclusiveBetween(0, 60);
    } else {
      RuleFor(&C::TimeRetest2).Null();
    }
  };
  const auto presentFrom = [this](bool exists, std::optional<bool> C::*member) {
    if (exists) {
      RuleFor(member).NotNull();
    } else {
      RuleFor(member).Null();
    }
  };

  RuleForCommand()
      .Must([this](const C&, const C*) { return FirmwareAtLeast(10); })
      .Cascade(CascadeMode::Stop)
      .DependentRules([&] {
        RuleFor(&C::Mode).NotNull().IsInEnum();
        RuleFor(&C::TimeRetest).NotNull().InclusiveBetween(0, 60);
        timeRetest2();
        RuleFor(&C::Bypass).NotNull().InclusiveBetween(0, 100);
        RuleFor(&C::NoPower).NotNull().InclusiveBetween(0, 100);
        RuleFor(&C::RetestRefuse).NotNull().InclusiveBetween(0, 100);
        RuleFor(&C::RetestFail).NotNull().InclusiveBetween(0, 100);
        RuleFor(&C::StartFail).NotNull().InclusiveBetween(0, 100);
        if (has417) {
          RuleFor(&C::CalibrationLevel).NotNull().IsInEnum();
        } else if (has413) {
          // These firmware versions know no BAC003 level.
          RuleFor(&C::CalibrationLevel).NotNull().IsInEnum().NotEqual(CalibrationLevel::BAC003);
        } else {
          RuleFor(&C::CalibrationLevel).Null();
        }
        timeRetest2();
        presentFrom(has416, &C::AllowedTimeBlock);
        presentFrom(has416, &C::Gprs);
        presentFrom(has418, &C::RetestRequiredAfterEngineIsTurnedOff);
        presentFrom(has418, &C::NeedBreathTestDuringOverridePeriod);
      });
}

SetConditionsCommand& SetConditionsCommandValidator::GetTransformedCommand(
    SetConditionsCommand& command) const {
  const auto& cache = scope_.Conditions();
  if (!FirmwareAtLeast(13)) {
    command.CalibrationLevel.reset();
  } else if (cache) {
    FillAbsent(command.CalibrationLevel, cache->CalibrationLevel);
  }
  if (FirmwareAtLeast(16)) {
    if (cache) {
      FillAbsent(command.Gprs, cache->Gprs);
      FillAbsent(command.AllowedTimeBlock, cache->AllowedTimeBlock);
      if (cache->TimeRetest2) FillAbsentCapped(command.TimeRetest2, *cache->TimeRetest2, 60);
    }
  } else {
    command.TimeRetest2.reset();
    command.AllowedTimeBlock.reset();
    command.Gprs.reset();
  }
  if (FirmwareAtLeast(18)) {
    if (cache) {
      FillAbsent(command.RetestRequiredAfterEngineIsTurnedOff,
                 cache->RetestRequiredAfterEngineIsTurnedOff);
      FillAbsent(command.NeedBreathTestDuringOverridePeriod,
                 cache->NeedBreathTestDuringOverridePeriod);
    }
  } else {
    command.RetestRequiredAfterEngineIsTurnedOff.reset();
    command.NeedBreathTestDuringOverridePeriod.reset();
  }
  if (cache) {
    FillAbsent(command.Mode, cache->Mode);
    FillAbsentCapped(command.TimeRetest, cache->TimeRetest, 60);
    FillAbsentCapped(command.Bypass, cache->Bypass, 100);
    FillAbsentCapped(command.NoPower, cache->NoPower, 100);
    FillAbsentCapped(command.RetestRefuse, cache->RetestRefuse, 100);
    FillAbsentCapped(command.RetestFail, cache->RetestFail, 100);
    FillAbsentCapped(command.StartFail, cache->StartFail, 100);
  }
  return command;
}

}  // namespace kt450
