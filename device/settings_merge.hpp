#pragma once
// How the settings of a document become the commands that an import writes
// to the connected interlock: a stored record wins, the raw frame of its
// area (read with the reply parser of the matching read) fills the optional
// members it lacks, and each member that depends on the firmware is decided
// for the interlock's firmware and the firmware the settings were read from
// (the one the interlock reported before its last upload; without one, the
// settings are taken to come from firmware too old to know the newer fields).

#include <cstdint>
#include <optional>
#include <vector>

#include "model/bytes.hpp"
#include "model/commands.hpp"
#include "model/date_time.hpp"
#include "model/enums.hpp"
#include "model/parser.hpp"
#include "model/records.hpp"

namespace kt450::SettingsMerge {

// The frames of the configuration, end-of-service, options, gyroscope and
// conditions steps, each with the identifier of the matching read reply in
// byte 1 so that the reply parser takes it; the clock frame is left out, the
// import sets the clock from its own.
struct StandardFrames {
  std::optional<Bytes> Configuration;
  std::optional<Bytes> EndService;
  std::optional<Bytes> Alternatives;
  std::optional<Bytes> Gyroscope;
  std::optional<Bytes> Conditions;
};

// The frames of a document's standard settings, in the export's order.
// InvalidOperationException for fewer than six or a null one among the six.
StandardFrames ReadStandardFrames(const std::vector<std::optional<Bytes>>& entries);

// A command to write, and whether the interlock's current record must be
// read before: the write fills the members the command leaves absent from it.
template <class Command>
struct Step {
  Command Write;
  bool ReadsCurrentFirst = false;
};

// InvalidOperationException "Neither old nor standard settings contain ..."
// when neither source holds the area; likewise for the alternatives and the
// end of service.
Step<SetConfigurationCommand> ConfigurationStep(const std::optional<Configuration>& stored,
                                                const std::optional<Bytes>& frame,
                                                const Parser& parser, const FirmwareVersion& device,
                                                const std::optional<FirmwareVersion>& source);
SetAlternativesCommand AlternativesCommand(const std::optional<Alternatives>& stored,
                                           const std::optional<Bytes>& frame, const Parser& parser);

// Only a control box has a gyroscope.
bool WritesGyroscope(const Details& details);
// False when neither source holds gyroscope settings: the step then writes
// Normal sensitivity.
bool HasGyroscopeSettings(const std::optional<Gyroscope>& stored,
                          const std::optional<Bytes>& frame);
SetGyroscopeCommand GyroscopeCommand(const std::optional<Gyroscope>& stored,
                                     const std::optional<Bytes>& frame, const Parser& parser);

// Conditions are written from firmware 4.10 on.
bool WritesConditions(const FirmwareVersion& device);
// None when neither source holds conditions: nothing is written.
std::optional<Step<SetConditionsCommand>> ConditionsStep(
    const std::optional<Conditions>& stored, const std::optional<Bytes>& frame,
    const Parser& parser, const FirmwareVersion& device,
    const std::optional<FirmwareVersion>& source);

// The end of service at `time` with the settings' PINs; a caller with a PIN
// of its own puts it in place of the command's.
Step<EndServiceCommand> EndServiceStep(const std::optional<Service>& stored,
                                       const std::optional<Bytes>& frame, const Parser& parser,
                                       const FirmwareVersion& device, DateTime time);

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

// An unset second retest time (255) is written as 0.
std::optional<std::uint8_t> OverrideTimeRetest2IfOutOfRange(
    std::optional<std::uint8_t> timeRetest2);

}  // namespace kt450::SettingsMerge
