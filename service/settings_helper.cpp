#include "service/settings_helper.hpp"

#include "model/version.hpp"

namespace kt450::service::SettingsHelper {
namespace {

bool AtLeast(const FirmwareVersion& firmware, int minor) {
  return VersionExtensions::GreaterOrEqualTo(4, minor, firmware.VersionMajor,
                                             firmware.VersionMinor);
}

bool SourceAtLeast(const std::optional<FirmwareVersion>& source, int minor) {
  return source && AtLeast(*source, minor);
}

constexpr std::uint8_t KeyEvents = 0x40;
constexpr std::uint8_t OverrideFrance = 0x80;

}  // namespace

std::uint8_t MergeCorvaneOption(std::uint8_t value, std::uint8_t other,
                                const FirmwareVersion& deviceFirmware,
                                const std::optional<FirmwareVersion>& sourceFirmware) {
  const auto decide = [&](std::uint8_t bit, int minor) -> std::uint8_t {
    if (!AtLeast(deviceFirmware, minor)) return 0;
    if (!SourceAtLeast(sourceFirmware, minor)) return other & bit;
    return value & bit;
  };
  return static_cast<std::uint8_t>((value & ~(KeyEvents | OverrideFrance)) | decide(KeyEvents, 8) |
                                   decide(OverrideFrance, 14));
}

std::optional<CalibrationLevel> ResolveCalibrationLevel(
    CalibrationLevel value, CalibrationLevel current, const FirmwareVersion& deviceFirmware,
    const std::optional<FirmwareVersion>& sourceFirmware) {
  CalibrationLevel result = value;
  if (AtLeast(deviceFirmware, 17) && !SourceAtLeast(sourceFirmware, 17)) {
    if (current == CalibrationLevel::BAC003) result = CalibrationLevel::BAC003;
  } else if (!AtLeast(deviceFirmware, 13)) {
    return std::nullopt;
  }
  if (static_cast<std::uint8_t>(result) == 0xFF) result = CalibrationLevel::BAC005;
  return result;
}

}  // namespace kt450::service::SettingsHelper
