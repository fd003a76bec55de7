#include "device/command_validators.hpp"

namespace kt450 {

CalibrateCommandValidator::CalibrateCommandValidator(const IKT450Records& scope)
    : CommandValidator(scope) {
  RuleFor(&CalibrateCommand::Altitude).GreaterThanOrEqualTo(0);

  // The sensor's calibration level is part of the conditions from 4.13 on;
  // without them the density bounds of the calibration are unknown.
  if (!scope_.Conditions() && FirmwareAtLeast(13)) {
    throw ValidationException(
        std::string("Load Condition buffer before running calibration on version 4.13 and later"));
  }
}

}  // namespace kt450
