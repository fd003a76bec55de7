#include "model/enum_extensions.hpp"

namespace kt450::EnumExtensions {

float GetCalibrationFactor(std::optional<CalibrationLevel> level) {
  if (!level) return 1.0F;
  switch (*level) {
    case CalibrationLevel::BAC01: return 2.0F;
    case CalibrationLevel::BAC003: return 0.6F;
    case CalibrationLevel::BAC005: break;
  }
  return 1.0F;
}

}  // namespace kt450::EnumExtensions
