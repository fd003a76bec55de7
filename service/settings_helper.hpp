#pragma once
// Adapts settings written for one firmware version to the firmware of the
// connected interlock. The source version is the one the interlock reported
// before its last firmware upload; without one, the settings are taken to
// come from firmware too old to know the newer fields.

#include <cstdint>
#include <optional>

#include "model/enums.hpp"
#include "model/records.hpp"

namespace kt450::service::SettingsHelper {

// `value` with its KeyEvents (0x40) and OverrideFrance (0x80) bits decided
// anew: cleared where the device predates them (4.8, 4.14), copied from
// `other` where the source does, else kept.
std::uint8_t MergeCorvaneOption(std::uint8_t value, std::uint8_t other,
                                const FirmwareVersion& deviceFirmware,
                                const std::optional<FirmwareVersion>& sourceFirmware);

// The level to write: none below 4.13; on 4.17 and later, from a source
// before 4.17, BAC003 stays BAC003 when the interlock has it (`current`).
// An unset level (255) is written as BAC005.
std::optional<CalibrationLevel> ResolveCalibrationLevel(
    CalibrationLevel value, CalibrationLevel current, const FirmwareVersion& deviceFirmware,
    const std::optional<FirmwareVersion>& sourceFirmware);

}  // namespace kt450::service::SettingsHelper
