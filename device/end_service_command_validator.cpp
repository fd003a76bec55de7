#include "device/command_validators.hpp"

#include "device/date_time_extensions.hpp"

namespace kt450 {

EndServiceCommandValidator::EndServiceCommandValidator(const IKT450Records& scope)
    : CommandValidator(scope) {
  using C = EndServiceCommand;
  RuleFor(&C::Pincode).NotNull().InclusiveBetween(0, 9999).Secret();
  RuleFor(&C::OverridePincodeTime).NotNull().InclusiveBetween(0, 2200);
  RuleFor(&C::OverridePincodeActive).NotNull();
  When([this](const C&) { return FirmwareAtLeast(5); },
       [this] {
         RuleFor(&C::EnginePincodeActive).NotNull();
         RuleFor(&C::EnginePincode).NotNull().InclusiveBetween(0, 9999).Secret();
       })
      .Otherwise([this] {
        RuleFor(&C::EnginePincodeActive).Null();
        RuleFor(&C::EnginePincode).Null().Secret();
      });
  RuleFor(&C::Variant).NotNull().IsInEnum();
  RuleFor(&C::ServiceTime).NotNull().GreaterThanOrEqualTo(DateTime::Create(2000, 1, 1));
}

EndServiceCommand& EndServiceCommandValidator::GetTransformedCommand(
    EndServiceCommand& command) const {
  const auto& cache = scope_.LastService();
  if (cache) {
    FillAbsent(command.Pincode, cache->Pincode);
    FillAbsentCapped(command.OverridePincodeTime, cache->OverridePincodeTime, 2200);
    FillAbsent(command.OverridePincodeActive, cache->OverridePincodeActive);
  }
  if (FirmwareAtLeast(5)) {
    if (cache) {
      FillAbsent(command.EnginePincode, cache->EnginePincode);
      FillAbsent(command.EnginePincodeActive, cache->EnginePincodeActive);
    }
  } else {
    command.EnginePincode.reset();
    command.EnginePincodeActive.reset();
  }
  command.ServiceTime = DateTimeExtensions::RoundDownToMinute(command.ServiceTime);
  return command;
}

}  // namespace kt450
