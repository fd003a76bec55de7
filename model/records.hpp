#pragma once
// The records that describe an interlock and what it reports. A new record
// holds zeros, false, the zero date-time and absent optionals.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/date_time.hpp"
#include "model/enums.hpp"
#include "model/record.hpp"

namespace kt450 {

struct FirmwareVersion {
  std::uint8_t VersionMajor = 0;
  std::uint8_t VersionMinor = 0;
  DateTime LastServiceDate;
  std::uint16_t Density = 0;
};
KT450_RECORD(FirmwareVersion, (VersionMajor, VersionMinor, LastServiceDate, Density))

struct Details {
  std::optional<std::string> HandsetSerialNumber;
  std::optional<std::string> ControlboxSerialNumber;
  KT450Variant Variant = KT450Variant::None;
  kt450::ProgramVariant ProgramVariant = kt450::ProgramVariant::None;
  kt450::Change Change = kt450::Change::None;
};
KT450_RECORD(Details,
             (HandsetSerialNumber, ControlboxSerialNumber, Variant, ProgramVariant, Change))

struct Configuration {
  kt450::DataStorage DataStorage = kt450::DataStorage::DoNotSaveEvent;
  std::uint8_t Retest1 = 0;
  std::uint8_t Retest2 = 0;
  std::uint8_t MultiRetest1 = 0;
  std::uint8_t MultiRetest2 = 0;
  std::uint8_t FirstBlockingTime = 0;
  std::uint8_t SecondBlockingTime = 0;
  std::optional<bool> EarlyServiceRecall;
  std::uint16_t StartPeriod = 0;
  std::uint16_t RestartPeriod = 0;
  bool LockOut = false;
  std::uint8_t LockOutWarning = 0;
  kt450::Circumvention Circumvention = kt450::Circumvention::Blow;
  bool EarlyServiceReset = false;
  std::uint8_t OEMVersion = 0;
  kt450::CorvaneOption CorvaneOption = kt450::CorvaneOption::None;
};
KT450_RECORD(Configuration,
             (DataStorage, Retest1, Retest2, MultiRetest1, MultiRetest2, FirstBlockingTime,
              SecondBlockingTime, EarlyServiceRecall, StartPeriod, RestartPeriod, LockOut,
              LockOutWarning, Circumvention, EarlyServiceReset, OEMVersion, CorvaneOption))

// Gprs is declared before AllowedTimeBlock here; the command and the frame
// have them the other way round.
struct Conditions {
  kt450::Mode Mode = kt450::Mode::Normal;
  std::uint8_t TimeRetest = 0;
  std::uint8_t Bypass = 0;
  std::uint8_t NoPower = 0;
  std::uint8_t RetestRefuse = 0;
  std::uint8_t RetestFail = 0;
  std::uint8_t StartFail = 0;
  std::optional<kt450::CalibrationLevel> CalibrationLevel;
  std::optional<std::uint8_t> TimeRetest2;
  std::optional<bool> Gprs;
  std::optional<bool> AllowedTimeBlock;
  std::optional<bool> RetestRequiredAfterEngineIsTurnedOff;
  std::optional<bool> NeedBreathTestDuringOverridePeriod;
};
KT450_RECORD(Conditions, (Mode, TimeRetest, Bypass, NoPower, RetestRefuse, RetestFail, StartFail,
                          CalibrationLevel, TimeRetest2, Gprs, AllowedTimeBlock,
                          RetestRequiredAfterEngineIsTurnedOff, NeedBreathTestDuringOverridePeriod))

struct Gyroscope {
  GyroscopeSensitivity Sensitivity = GyroscopeSensitivity::None;
};
KT450_RECORD(Gyroscope, (Sensitivity))

struct Alternatives {
  kt450::TestUnit TestUnit = kt450::TestUnit::None;
  kt450::TestMode TestMode = kt450::TestMode::None;
  std::uint8_t AlarmDensity = 0;
  kt450::BlowAmount BlowAmount = kt450::BlowAmount::L080;
  std::uint16_t ServiceFix = 0;
};
KT450_RECORD(Alternatives, (TestUnit, TestMode, AlarmDensity, BlowAmount, ServiceFix))

struct Service {
  std::int16_t Pincode = 0;
  std::uint16_t OverridePincodeTime = 0;
  bool OverridePincodeActive = false;
  std::optional<std::int16_t> EnginePincode;
  std::optional<bool> EnginePincodeActive;
  std::optional<DateTime> ServiceTime;
};
KT450_RECORD(Service, (Pincode, OverridePincodeTime, OverridePincodeActive, EnginePincode,
                       EnginePincodeActive, ServiceTime))

struct Diagnostics {
  KT450Variant Variant = KT450Variant::None;
  std::uint16_t CBVat = 0;
  kt450::DateTime DateTime;
  std::uint16_t GSensorData = 0;
  std::uint8_t ReadACC = 0;
  std::uint8_t ReadTacho = 0;
  std::uint8_t ReadEmPort = 0;
  std::uint16_t CBTemper = 0;
  std::uint16_t HSVat = 0;
  std::uint8_t RetestRefuse = 0;
  std::uint8_t RetestFail = 0;
  std::uint8_t StarterTestFail = 0;
  std::uint8_t StartWithoutApproved = 0;
  std::uint8_t NoPower = 0;
  std::uint8_t MemoryUsage = 0;
};
KT450_RECORD(Diagnostics, (Variant, CBVat, DateTime, GSensorData, ReadACC, ReadTacho, ReadEmPort,
                           CBTemper, HSVat, RetestRefuse, RetestFail, StarterTestFail,
                           StartWithoutApproved, NoPower, MemoryUsage))

struct LanguageVersion {
  std::uint8_t VersionMajor = 0;
  std::uint8_t VersionMinor = 0;
};
KT450_RECORD(LanguageVersion, (VersionMajor, VersionMinor))

struct CalibrationStatus {
  CalibrationEnums::WorkingStatus WorkingStatus = CalibrationEnums::WorkingStatus::PreHeat;
  CalibrationEnums::WorkingMode WorkingMode = CalibrationEnums::WorkingMode::None;
  CalibrationEnums::WorkingLock WorkingLock = CalibrationEnums::WorkingLock::None;
  CalibrationEnums::ControlCommand ControlCommand = CalibrationEnums::ControlCommand::None;
  CalibrationEnums::WarningAlarm WarningAlarm = CalibrationEnums::WarningAlarm::None;
  std::uint8_t HandsetInputVoltage = 0;
  std::uint8_t HandsetTemperature = 0;
  std::uint8_t ResetRefuse = 0;
  std::uint8_t RetestFail = 0;
  std::uint8_t StarterTestFail = 0;
  std::uint8_t CorvaneOption = 0;  // a plain byte in the status frame
  std::uint8_t GprsRetest = 0;
  std::uint8_t ForceOverride = 0;
  std::uint8_t EmergencyHeat = 0;
  std::uint8_t BlockingMode = 0;
};
KT450_RECORD(CalibrationStatus,
             (WorkingStatus, WorkingMode, WorkingLock, ControlCommand, WarningAlarm,
              HandsetInputVoltage, HandsetTemperature, ResetRefuse, RetestFail, StarterTestFail,
              CorvaneOption, GprsRetest, ForceOverride, EmergencyHeat, BlockingMode))

struct CalibrationResult {
  std::uint16_t Density = 0;
  CalibrationPhase Phase{};
  CalibrationEnums::WorkingMode WorkingMode = CalibrationEnums::WorkingMode::None;
  CalibrationEnums::AlarmStatus AlarmStatus = CalibrationEnums::AlarmStatus::None;
};
KT450_RECORD(CalibrationResult, (Density, Phase, WorkingMode, AlarmStatus))

// The event log. Not a value record: it has no equality or printable form of
// its own; its members are set once, by the parser.
struct Log {
  struct Row {
    DateTime Timestamp;
    LogEvent EventType{};
    std::uint8_t Data1 = 0;
    std::uint8_t Data2 = 0;
    bool IsValid = false;
  };

  Log() = default;
  Log(std::optional<std::vector<Row>> rows, bool isValid,
      std::vector<std::vector<std::int32_t>> rawData)
      : Rows(std::move(rows)), IsValid(isValid), RawData(std::move(rawData)) {}

  std::optional<std::vector<Row>> Rows;
  bool IsValid = false;
  std::vector<std::vector<std::int32_t>> RawData;
};
KT450_RECORD(Log::Row, (Timestamp, EventType, Data1, Data2, IsValid))
// Described for the JSON writer only; Log is deliberately not a Record.
BOOST_DESCRIBE_STRUCT(Log, (), (Rows, IsValid, RawData))

}  // namespace kt450
