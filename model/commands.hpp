#pragma once
// What a client asks the interlock to do. In the Set... commands every member
// is optional: an absent one keeps the interlock's current value.

#include <cstdint>
#include <optional>
#include <string>

#include "model/date_time.hpp"
#include "model/enums.hpp"
#include "model/record.hpp"

namespace kt450 {

struct CalibrateCommand {
  std::int32_t Altitude = 0;  // required
};
KT450_RECORD(CalibrateCommand, (Altitude))

struct DiagnosticsCommand {
  bool ShouldBuzz = false;
  bool ShouldRelay = false;
};
KT450_RECORD(DiagnosticsCommand, (ShouldBuzz, ShouldRelay))

struct EndServiceCommand {
  std::optional<std::int16_t> Pincode;
  std::optional<std::uint16_t> OverridePincodeTime;
  std::optional<bool> OverridePincodeActive;
  std::optional<std::int16_t> EnginePincode;
  std::optional<bool> EnginePincodeActive;
  DateTime ServiceTime;                   // required
  std::optional<ServiceVariant> Variant;  // required, but its value may be absent
};
KT450_RECORD(EndServiceCommand, (Pincode, OverridePincodeTime, OverridePincodeActive, EnginePincode,
                                 EnginePincodeActive, ServiceTime, Variant))

struct SetAlternativesCommand {
  std::optional<kt450::TestUnit> TestUnit;
  std::optional<kt450::TestMode> TestMode;
  std::optional<std::uint8_t> AlarmDensity;
  std::optional<kt450::BlowAmount> BlowAmount;
  std::optional<std::uint16_t> ServiceFix;
};
KT450_RECORD(SetAlternativesCommand, (TestUnit, TestMode, AlarmDensity, BlowAmount, ServiceFix))

// AllowedTimeBlock before Gprs, as in the conditions frame.
struct SetConditionsCommand {
  std::optional<kt450::Mode> Mode;
  std::optional<std::uint8_t> TimeRetest;
  std::optional<std::uint8_t> Bypass;
  std::optional<std::uint8_t> NoPower;
  std::optional<std::uint8_t> RetestRefuse;
  std::optional<std::uint8_t> RetestFail;
  std::optional<std::uint8_t> StartFail;
  std::optional<kt450::CalibrationLevel> CalibrationLevel;
  std::optional<std::uint8_t> TimeRetest2;
  std::optional<bool> AllowedTimeBlock;
  std::optional<bool> Gprs;
  std::optional<bool> RetestRequiredAfterEngineIsTurnedOff;
  std::optional<bool> NeedBreathTestDuringOverridePeriod;
};
KT450_RECORD(SetConditionsCommand,
             (Mode, TimeRetest, Bypass, NoPower, RetestRefuse, RetestFail, StartFail,
              CalibrationLevel, TimeRetest2, AllowedTimeBlock, Gprs,
              RetestRequiredAfterEngineIsTurnedOff, NeedBreathTestDuringOverridePeriod))

struct SetConfigurationCommand {
  std::optional<kt450::DataStorage> DataStorage;
  std::optional<std::uint8_t> Retest1;
  std::optional<std::uint8_t> Retest2;
  std::optional<std::uint8_t> MultiRetest1;
  std::optional<std::uint8_t> MultiRetest2;
  std::optional<std::uint8_t> FirstBlockingTime;
  std::optional<std::uint8_t> SecondBlockingTime;
  std::optional<bool> EarlyServiceRecall;
  std::optional<std::uint16_t> StartPeriod;
  std::optional<std::uint16_t> RestartPeriod;
  std::optional<bool> LockOut;
  std::optional<std::uint8_t> LockOutWarning;
  std::optional<kt450::Circumvention> Circumvention;
  std::optional<bool> EarlyServiceReset;
  std::optional<std::uint8_t> OEMVersion;
  std::optional<kt450::CorvaneOption> CorvaneOption;
};
KT450_RECORD(SetConfigurationCommand,
             (DataStorage, Retest1, Retest2, MultiRetest1, MultiRetest2, FirstBlockingTime,
              SecondBlockingTime, EarlyServiceRecall, StartPeriod, RestartPeriod, LockOut,
              LockOutWarning, Circumvention, EarlyServiceReset, OEMVersion, CorvaneOption))

struct SetDetailsCommand {
  std::optional<std::string> HandsetSerialNumber;
  std::optional<std::string> ControlboxSerialNumber;
  std::optional<kt450::ProgramVariant> ProgramVariant;
  std::optional<kt450::Change> Change;
};
KT450_RECORD(SetDetailsCommand,
             (HandsetSerialNumber, ControlboxSerialNumber, ProgramVariant, Change))

struct SetGyroscopeCommand {
  std::optional<GyroscopeSensitivity> Sensitivity;
};
KT450_RECORD(SetGyroscopeCommand, (Sensitivity))

}  // namespace kt450
