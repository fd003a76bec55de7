#include "device/command_validators.hpp"

#include <type_traits>

namespace kt450 {

SetDetailsCommandValidator::SetDetailsCommandValidator(const IKT450Records& scope)
    : CommandValidator(scope) {
  using C = SetDetailsCommand;
  RuleFor(&C::HandsetSerialNumber).NotNull().Length(8);
  RuleFor(&C::ControlboxSerialNumber).NotNull().Length(8);
  RuleFor(&C::ProgramVariant).NotNull().IsInEnum();
  RuleFor(&C::Change).NotNull().IsInEnum();
}

SetDetailsCommand& SetDetailsCommandValidator::GetTransformedCommand(
    SetDetailsCommand& command) const {
  const auto& details = scope_.Details();
  FillAbsent(command.ProgramVariant, details.ProgramVariant);
  FillAbsent(command.ControlboxSerialNumber, details.ControlboxSerialNumber);
  FillAbsent(command.HandsetSerialNumber, details.HandsetSerialNumber);
  // Only a pending pairing or handset log deletion is worth repeating;
  // anything else becomes a plain pairing.
  using Raw = std::underlying_type_t<Change>;
  constexpr auto repeatable =
      static_cast<Raw>(Change::Pairing) | static_cast<Raw>(Change::DeleteLogHS);
  FillAbsent(command.Change, (static_cast<Raw>(details.Change) & repeatable) != 0
                                 ? details.Change
                                 : Change::Pairing);
  return command;
}

}  // namespace kt450
