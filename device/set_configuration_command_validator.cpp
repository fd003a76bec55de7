#include "device/command_validators.hpp"

#include <type_traits>

namespace kt450 {
namespace {

using Raw = std::underlying_type_t<CorvaneOption>;

constexpr bool HasBit(std::optional<CorvaneOption> option, CorvaneOption bit) {
  return option && (static_cast<Raw>(*option) & static_cast<Raw>(bit)) != 0;
}

CorvaneOption WithoutBit(CorvaneOption option, CorvaneOption bit) {
  return static_cast<CorvaneOption>(static_cast<Raw>(option) & ~static_cast<Raw>(bit));
}

}  // namespace

SetConfigurationCommandValidator::SetConfigurationCommandValidator(const IKT450Records& scope)
    : CommandValidator(scope) {
  using C = SetConfigurationCommand;
  // A retest pair of which one side is 0 switches that retest off, so the
  // order of the pair only matters when both are set.
  const auto nonZero = [](std::optional<std::uint8_t> C::*member) {
    return [member](const C& command) { return command.*member != 0; };
  };
  RuleFor(&C::DataStorage).NotNull().IsInEnum();
  RuleFor(&C::Retest1)
      .NotNull()
      .LessThan(&C::Retest2)
      .When(nonZero(&C::Retest2))
      .InclusiveBetween(0, 250);
  RuleFor(&C::Retest2)
      .NotNull()
      .GreaterThan(&C::Retest1)
      .When(nonZero(&C::Retest1))
      .InclusiveBetween(0, 250);
  RuleFor(&C::MultiRetest1)
      .NotNull()
      .LessThan(&C::MultiRetest2)
      .When(nonZero(&C::MultiRetest2))
      .InclusiveBetween(0, 250);
  RuleFor(&C::MultiRetest2)
      .NotNull()
      .GreaterThan(&C::MultiRetest1)
      .When(nonZero(&C::MultiRetest1))
      .InclusiveBetween(0, 250);
  RuleFor(&C::FirstBlockingTime).NotNull().InclusiveBetween(1, 60);
  RuleFor(&C::SecondBlockingTime).NotNull().InclusiveBetween(1, 60);
  RuleFor(&C::EarlyServiceReset).NotNull();
  RuleFor(&C::StartPeriod).NotNull().InclusiveBetween(1, 60);
  RuleFor(&C::RestartPeriod).NotNull().InclusiveBetween(0, 240);
  RuleFor(&C::LockOut).NotNull();
  RuleFor(&C::LockOutWarning).NotNull().InclusiveBetween(0, 250);
  RuleFor(&C::Circumvention).NotNull().IsInEnum();
  When([this](const C&) { return FirmwareAtLeast(10); },
       [this] { RuleFor(&C::EarlyServiceRecall).NotNull(); })
      .Otherwise([this] { RuleFor(&C::EarlyServiceRecall).Null(); });
  RuleFor(&C::OEMVersion).NotNull();
  RuleFor(&C::CorvaneOption).NotNull();
  RuleFor(&C::CorvaneOption)
      .Must([this](const C&, const CorvaneOption* option) {
        return option == nullptr || !HasBit(*option, CorvaneOption::OverrideFrance) ||
               FirmwareAtLeast(14);
      })
      .WithMessage("The 'OverrideFrance' CorvaneOption requires firmware version 4.14 or higher.");
  RuleFor(&C::CorvaneOption)
      .Must([this](const C&, const CorvaneOption* option) {
        return option == nullptr || !HasBit(*option, CorvaneOption::KeyEvents) ||
               FirmwareAtLeast(8);
      })
      .WithMessage("The 'KeyEvents' CorvaneOption requires firmware version 4.8 or higher.");
}

SetConfigurationCommand& SetConfigurationCommandValidator::GetTransformedCommand(
    SetConfigurationCommand& command) const {
  if (const auto& cache = scope_.Configuration()) {
    FillAbsent(command.DataStorage, cache->DataStorage);
    FillAbsent(command.LockOut, cache->LockOut);
    FillAbsent(command.Circumvention, cache->Circumvention);
    FillAbsent(command.EarlyServiceReset, cache->EarlyServiceReset);
    FillAbsent(command.OEMVersion, cache->OEMVersion);
    FillAbsentCapped(command.Retest1, cache->Retest1, 250);
    FillAbsentCapped(command.Retest2, cache->Retest2, 250);
    FillAbsentCapped(command.MultiRetest1, cache->MultiRetest1, 250);
    FillAbsentCapped(command.MultiRetest2, cache->MultiRetest2, 250);
    FillAbsentCapped(command.LockOutWarning, cache->LockOutWarning, 250);
    FillAbsentCapped(command.FirstBlockingTime, cache->FirstBlockingTime, 60);
    FillAbsentCapped(command.SecondBlockingTime, cache->SecondBlockingTime, 60);
    FillAbsentCapped(command.StartPeriod, cache->StartPeriod, 60);
    FillAbsentCapped(command.RestartPeriod, cache->RestartPeriod, 240);
    FillAbsent(command.EarlyServiceRecall, cache->EarlyServiceRecall);
    FillAbsent(command.CorvaneOption, cache->CorvaneOption);
  } else {
    FillAbsent(command.CorvaneOption, CorvaneOption::None);
  }
  command.CorvaneOption = CleanupCorvaneOption(command.CorvaneOption);
  return command;
}

std::optional<CorvaneOption> SetConfigurationCommandValidator::CleanupCorvaneOption(
    std::optional<CorvaneOption> option) const {
  if (!option) return option;
  if (!FirmwareAtLeast(14)) option = WithoutBit(*option, CorvaneOption::OverrideFrance);
  if (!FirmwareAtLeast(8)) option = WithoutBit(*option, CorvaneOption::KeyEvents);
  return option;
}

}  // namespace kt450
