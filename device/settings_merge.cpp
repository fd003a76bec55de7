#include "device/settings_merge.hpp"

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include <boost/mp11/algorithm.hpp>

#include "model/errors.hpp"
#include "model/frames.hpp"
#include "model/record.hpp"
#include "model/version.hpp"

namespace kt450::SettingsMerge {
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

template <typename T>
const std::optional<T>& FirstOf(const std::optional<T>& stored, const std::optional<T>& parsed) {
  return stored ? stored : parsed;
}

template <typename T>
const T& RequireSource(const std::optional<T>& source, std::string_view area) {
  if (!source)
    throw InvalidOperationException("Neither old nor standard settings contain " +
                                    std::string(area));
  return *source;
}

// An optional member of a record: the stored record's value when it has
// one, else the parsed record's, which may itself be absent.
template <typename Record, typename T>
std::optional<T> StoredElseParsed(const std::optional<Record>& stored,
                                  const std::optional<Record>& parsed,
                                  std::optional<T> Record::*member) {
  if (stored && (*stored).*member) return (*stored).*member;
  if (parsed) return (*parsed).*member;
  return std::nullopt;
}

// A command whose every member is the record's member of the same name; the
// steps then decide the members that depend on the firmware.
template <Record Command, Record Source>
Command CommandFrom(const Source& source) {
  Command command;
  boost::mp11::mp_for_each<RecordMembers<Command>>([&](auto commandMember) {
    boost::mp11::mp_for_each<RecordMembers<Source>>([&](auto sourceMember) {
      constexpr std::string_view commandName = decltype(commandMember)::name;
      constexpr std::string_view sourceName = decltype(sourceMember)::name;
      if constexpr (commandName == sourceName) {
        command.*commandMember.pointer = source.*sourceMember.pointer;
      }
    });
  });
  return command;
}

bool HasFrame(const std::optional<Bytes>& frame) { return frame && !frame->empty(); }

// The set frame holds 0xFF for every member its command left out. Read as a
// flag, that byte would switch on a feature nobody chose; read as absent, the
// member keeps what the interlock holds, as for any member a command omits.
Conditions ParseConditionsFrame(const Parser& parser, const Bytes& frame,
                                const FirmwareVersion& device) {
  constexpr std::uint8_t Absent = 0xFF;
  Conditions conditions = parser.ParseConditions(frame, device);
  const auto dropAbsent = [&frame](std::optional<bool>& member, std::size_t offset) {
    if (frame[offset] == Absent) member.reset();
  };
  dropAbsent(conditions.AllowedTimeBlock, 12);
  dropAbsent(conditions.Gprs, 13);
  dropAbsent(conditions.RetestRequiredAfterEngineIsTurnedOff, 14);
  dropAbsent(conditions.NeedBreathTestDuringOverridePeriod, 15);
  return conditions;
}

}  // namespace

StandardFrames ReadStandardFrames(const std::vector<std::optional<Bytes>>& entries) {
  if (entries.size() < 6)
    throw InvalidOperationException("Standard settings hold fewer than 6 frames");
  std::array<Bytes, 6> raw;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (!entries[i])
      throw InvalidOperationException("Frame " + std::to_string(i) +
                                      " of the standard settings is null");
    raw[i] = *entries[i];
  }
  const auto reply = [&](std::size_t index, std::uint8_t identifier) {
    Bytes frame = std::move(raw[index]);
    if (frame.size() >= 2) frame[1] = identifier;
    return std::optional<Bytes>(std::move(frame));
  };
  StandardFrames frames;
  frames.Configuration = reply(0, Frames::ConfigurationReply);
  frames.EndService = reply(1, Frames::LastServiceReply);
  frames.Alternatives = reply(2, Frames::AlternativesReply);
  frames.Gyroscope = reply(3, Frames::GyroscopeReply);
  frames.Conditions = reply(5, Frames::ConditionsReply);
  return frames;
}

Step<SetConfigurationCommand> ConfigurationStep(const std::optional<Configuration>& stored,
                                                const std::optional<Bytes>& frame,
                                                const Parser& parser, const FirmwareVersion& device,
                                                const std::optional<FirmwareVersion>& source) {
  std::optional<Configuration> parsed;
  if (frame) parsed = parser.ParseConfiguration(*frame, device);
  const Configuration& chosen = RequireSource(FirstOf(stored, parsed), "Configuration");

  Step<SetConfigurationCommand> step;
  step.Write = CommandFrom<SetConfigurationCommand>(chosen);
  step.Write.EarlyServiceRecall.reset();
  if (AtLeast(device, 10)) {
    step.Write.EarlyServiceRecall =
        StoredElseParsed(stored, parsed, &Configuration::EarlyServiceRecall);
    step.ReadsCurrentFirst = !step.Write.EarlyServiceRecall;
  }
  step.Write.EarlyServiceReset = true;
  const auto other = parsed ? static_cast<std::uint8_t>(parsed->CorvaneOption) : std::uint8_t{0};
  step.Write.CorvaneOption = static_cast<CorvaneOption>(
      MergeCorvaneOption(static_cast<std::uint8_t>(chosen.CorvaneOption), other, device, source));
  return step;
}

SetAlternativesCommand AlternativesCommand(const std::optional<Alternatives>& stored,
                                           const std::optional<Bytes>& frame,
                                           const Parser& parser) {
  std::optional<Alternatives> parsed;
  if (frame) parsed = parser.ParseAlternatives(*frame);
  return CommandFrom<SetAlternativesCommand>(
      RequireSource(FirstOf(stored, parsed), "Alternatives"));
}

bool WritesGyroscope(const Details& details) { return details.Variant == KT450Variant::Controlbox; }

bool HasGyroscopeSettings(const std::optional<Gyroscope>& stored,
                          const std::optional<Bytes>& frame) {
  return HasFrame(frame) || stored;
}

SetGyroscopeCommand GyroscopeCommand(const std::optional<Gyroscope>& stored,
                                     const std::optional<Bytes>& frame, const Parser& parser) {
  std::optional<Gyroscope> parsed;
  if (HasFrame(frame)) parsed = parser.ParseGyroscope(*frame);
  const auto& chosen = FirstOf(stored, parsed);
  SetGyroscopeCommand command;
  command.Sensitivity = chosen ? chosen->Sensitivity : GyroscopeSensitivity::Normal;
  return command;
}

bool WritesConditions(const FirmwareVersion& device) { return AtLeast(device, 10); }

std::optional<Step<SetConditionsCommand>> ConditionsStep(
    const std::optional<Conditions>& stored, const std::optional<Bytes>& frame,
    const Parser& parser, const FirmwareVersion& device,
    const std::optional<FirmwareVersion>& source) {
  std::optional<Conditions> parsed;
  // The export leaves the entry empty when it had no conditions.
  if (HasFrame(frame)) parsed = ParseConditionsFrame(parser, *frame, device);
  const auto& chosen = FirstOf(stored, parsed);

  const auto value = StoredElseParsed(stored, parsed, &Conditions::CalibrationLevel)
                         .value_or(CalibrationLevel::BAC005);
  const auto current = parsed ? parsed->CalibrationLevel.value_or(CalibrationLevel::BAC005)
                              : CalibrationLevel::BAC005;
  const auto calibrationLevel = ResolveCalibrationLevel(value, current, device, source);
  std::optional<std::uint8_t> timeRetest2;
  std::optional<bool> gprs;
  std::optional<bool> allowedTimeBlock;
  if (AtLeast(device, 16)) {
    timeRetest2 = StoredElseParsed(stored, parsed, &Conditions::TimeRetest2);
    gprs = StoredElseParsed(stored, parsed, &Conditions::Gprs);
    allowedTimeBlock = StoredElseParsed(stored, parsed, &Conditions::AllowedTimeBlock);
  }
  timeRetest2 = OverrideTimeRetest2IfOutOfRange(timeRetest2);
  std::optional<bool> retestRequired;
  std::optional<bool> needBreathTest;
  if (AtLeast(device, 18)) {
    retestRequired =
        StoredElseParsed(stored, parsed, &Conditions::RetestRequiredAfterEngineIsTurnedOff);
    needBreathTest =
        StoredElseParsed(stored, parsed, &Conditions::NeedBreathTestDuringOverridePeriod);
  }
  if (!chosen) return std::nullopt;

  Step<SetConditionsCommand> step;
  // Members left absent are filled from the interlock's current conditions.
  step.ReadsCurrentFirst =
      AtLeast(device, 13) && (!calibrationLevel || !allowedTimeBlock || !gprs || !timeRetest2 ||
                              !retestRequired || !needBreathTest);
  step.Write = CommandFrom<SetConditionsCommand>(*chosen);
  step.Write.CalibrationLevel = calibrationLevel;
  step.Write.TimeRetest2 = timeRetest2;
  step.Write.AllowedTimeBlock = allowedTimeBlock;
  step.Write.Gprs = gprs;
  step.Write.RetestRequiredAfterEngineIsTurnedOff = retestRequired;
  step.Write.NeedBreathTestDuringOverridePeriod = needBreathTest;
  return step;
}

Step<EndServiceCommand> EndServiceStep(const std::optional<Service>& stored,
                                       const std::optional<Bytes>& frame, const Parser& parser,
                                       const FirmwareVersion& device, DateTime time) {
  std::optional<Service> parsed;
  if (frame) parsed = parser.ParseService(*frame);
  const Service& chosen = RequireSource(FirstOf(stored, parsed), "LastService");

  Step<EndServiceCommand> step;
  if (AtLeast(device, 5)) {
    step.Write.EnginePincode = StoredElseParsed(stored, parsed, &Service::EnginePincode);
    step.Write.EnginePincodeActive =
        StoredElseParsed(stored, parsed, &Service::EnginePincodeActive);
    step.ReadsCurrentFirst = !step.Write.EnginePincode || !step.Write.EnginePincodeActive;
  }
  step.Write.Pincode = chosen.Pincode;
  step.Write.OverridePincodeTime = chosen.OverridePincodeTime;
  step.Write.OverridePincodeActive = chosen.OverridePincodeActive;
  step.Write.ServiceTime = time;
  step.Write.Variant = ServiceVariant::Service;
  return step;
}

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

std::optional<std::uint8_t> OverrideTimeRetest2IfOutOfRange(
    std::optional<std::uint8_t> timeRetest2) {
  if (timeRetest2 == 0xFF) return 0;
  return timeRetest2;
}

}  // namespace kt450::SettingsMerge
