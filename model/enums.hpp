#pragma once
// The enumerations that name the interlock's setting and state bytes. Every
// value of the underlying width is legal: the interlock may send numbers that
// name no member, and they travel unchanged. Member names reach the log file
// through the printable form, so they are spelled as the interlock's tools
// spell them.

#include <boost/describe/enum.hpp>
#include <cstdint>

namespace kt450 {

// True for the enumerations whose values are sets of bits: the printable form
// joins the names of the bits set, and validation accepts any combination.
template <typename E>
inline constexpr bool IsFlagEnum = false;

// True for the flag enumerations in which any combination of defined bits is
// a valid setting. DataStorage prints as flags but accepts only its members.
template <typename E>
inline constexpr bool IsCombinableFlagEnum = false;

enum class Model : std::uint8_t { FND = 0, OLED = 1, Unknown = 100 };
BOOST_DESCRIBE_ENUM(Model, FND, OLED, Unknown)

enum class KT450Variant : std::uint8_t { None = 0, Controlbox = 1, Handset = 2 };
BOOST_DESCRIBE_ENUM(KT450Variant, None, Controlbox, Handset)

enum class ProgramVariant : std::uint8_t { None = 0, Offender = 1, Commercial = 2 };
BOOST_DESCRIBE_ENUM(ProgramVariant, None, Offender, Commercial)

enum class Change : std::uint8_t { None = 0, Pairing = 1, DeleteLogHS = 2, DeleteLogHSAndCb = 4 };
BOOST_DESCRIBE_ENUM(Change, None, Pairing, DeleteLogHS, DeleteLogHSAndCb)
template <>
inline constexpr bool IsFlagEnum<Change> = true;
template <>
inline constexpr bool IsCombinableFlagEnum<Change> = true;

enum class ServiceVariant : std::uint8_t { None = 0, Service = 1, ExtraSerice = 2 };
BOOST_DESCRIBE_ENUM(ServiceVariant, None, Service, ExtraSerice)

enum class TestUnit : std::uint8_t {
  None = 0,
  Bac = 1,
  GramLiter = 2,
  MilligramsLiter = 3,
  Milligrams100Liters = 5
};
BOOST_DESCRIBE_ENUM(TestUnit, None, Bac, GramLiter, MilligramsLiter, Milligrams100Liters)

enum class TestMode : std::uint8_t { None = 0, Value = 1, PassOrFail = 2 };
BOOST_DESCRIBE_ENUM(TestMode, None, Value, PassOrFail)

enum class BlowAmount : std::uint8_t { L080 = 0, L095 = 1, L100 = 2, L115 = 3, L120 = 4 };
BOOST_DESCRIBE_ENUM(BlowAmount, L080, L095, L100, L115, L120)

enum class Mode : std::uint8_t { Normal = 0, CANLIN = 1 };
BOOST_DESCRIBE_ENUM(Mode, Normal, CANLIN)

enum class CalibrationLevel : std::uint8_t { BAC005 = 0, BAC01 = 1, BAC003 = 2 };
BOOST_DESCRIBE_ENUM(CalibrationLevel, BAC005, BAC01, BAC003)

enum class DataStorage : std::uint8_t {
  DoNotSaveEvent = 0,
  SaveEvent = 1,
  ResetEventStorageSpace = 2
};
BOOST_DESCRIBE_ENUM(DataStorage, DoNotSaveEvent, SaveEvent, ResetEventStorageSpace)
template <>
inline constexpr bool IsFlagEnum<DataStorage> = true;

enum class Circumvention : std::uint8_t { Blow = 0, BlowSuck = 1, BlowSuckBlow = 2 };
BOOST_DESCRIBE_ENUM(Circumvention, Blow, BlowSuck, BlowSuckBlow)

enum class CorvaneOption : std::uint8_t {
  None = 0,
  ActivateDriverChange = 1,
  ActivateDoorTrigger = 2,
  ActivateMotorcycle = 4,
  ActivateAlarmRelay = 16,
  ActivateAdditionalOverride = 32,
  KeyEvents = 64,
  OverrideFrance = 128
};
BOOST_DESCRIBE_ENUM(CorvaneOption, None, ActivateDriverChange, ActivateDoorTrigger,
                    ActivateMotorcycle, ActivateAlarmRelay, ActivateAdditionalOverride, KeyEvents,
                    OverrideFrance)
template <>
inline constexpr bool IsFlagEnum<CorvaneOption> = true;
template <>
inline constexpr bool IsCombinableFlagEnum<CorvaneOption> = true;

enum class GyroscopeSensitivity : std::uint8_t { None = 0, Soft = 1, Normal = 2, Hard = 3 };
BOOST_DESCRIBE_ENUM(GyroscopeSensitivity, None, Soft, Normal, Hard)

enum class CalibrationPhase : std::uint16_t { A = 1, B = 2, C = 3 };
BOOST_DESCRIBE_ENUM(CalibrationPhase, A, B, C)

// The states a calibrating interlock reports.
namespace CalibrationEnums {

enum class WorkingMode : std::uint8_t {
  None = 0,
  Normal = 1,
  Retest = 2,
  Test = 4,
  Calibration = 8
};
BOOST_DESCRIBE_ENUM(WorkingMode, None, Normal, Retest, Test, Calibration)

enum class AlarmStatus : std::uint8_t { None = 0, Fail = 2 };
BOOST_DESCRIBE_ENUM(AlarmStatus, None, Fail)

enum class WorkingStatus : std::uint8_t {
  PreHeat = 0,
  WarmingUp = 1,
  BlowWait = 2,
  Blowing = 4,
  Analyzing = 8
};
BOOST_DESCRIBE_ENUM(WorkingStatus, PreHeat, WarmingUp, BlowWait, Blowing, Analyzing)

enum class WorkingLock : std::uint8_t { None = 0, OverrideState = 2 };
BOOST_DESCRIBE_ENUM(WorkingLock, None, OverrideState)

enum class ControlCommand : std::uint8_t {
  None = 0,
  StarterRelayOnOrOff = 1,
  HighBeamOnOrOff = 2,
  CractionOnOrOff = 4,
  BuzzerOnOrOff = 8
};
BOOST_DESCRIBE_ENUM(ControlCommand, None, StarterRelayOnOrOff, HighBeamOnOrOff, CractionOnOrOff,
                    BuzzerOnOrOff)

enum class WarningAlarm : std::uint8_t { None = 0, CalibrationPeriodEnd = 1, ServicePeriodEnd = 2 };
BOOST_DESCRIBE_ENUM(WarningAlarm, None, CalibrationPeriodEnd, ServicePeriodEnd)

}  // namespace CalibrationEnums

template <>
inline constexpr bool IsFlagEnum<CalibrationEnums::WorkingMode> = true;
template <>
inline constexpr bool IsFlagEnum<CalibrationEnums::AlarmStatus> = true;
template <>
inline constexpr bool IsFlagEnum<CalibrationEnums::WorkingStatus> = true;
template <>
inline constexpr bool IsFlagEnum<CalibrationEnums::WorkingLock> = true;
template <>
inline constexpr bool IsFlagEnum<CalibrationEnums::ControlCommand> = true;
template <>
inline constexpr bool IsFlagEnum<CalibrationEnums::WarningAlarm> = true;

// The interlock's event codes, in the order the log tools list them.
enum class LogEvent : std::uint8_t {
  TestOK = 16,
  TestWarn = 17,
  TestNG = 18,
  MemoryFull = 21,
  HSConnect = 25,
  RetestOK = 26,
  RetestWarn = 27,
  RetestNG = 28,
  BlowErr = 32,
  HSTempErr = 33,
  CBTempErr = 34,
  LockUnlock = 35,
  BattConnect = 39,
  BattLow = 40,
  AccOnOff = 41,
  EmergencyOnOff = 42,
  BattDisconnect = 45,
  TachoOff = 47,
  TachoOn = 48,
  StartRelay = 49,
  VehicleMoveBegin = 50,
  VehicleMoveEnd = 51,
  MenuTimeSet = 54,
  HsErr1 = 69,
  CircumBypass = 85,
  HsExchanged = 96,
  CBPCConnect = 97,
  CBPCDisconnect = 98,
  HSIDNoMatch = 99,
  RetestRequest = 100,
  RetestWarning = 104,
  RetestNotDelivered = 108,
  AccessCodeEntry = 112,
  AccessTimerReset = 116,
  AccessTimerExpired = 120,
  EngingeRunNoTest = 122,
  EngingeMoveNoTest = 123,
  EarlyServiceRecall = 124,
  ServiceDateReset = 128,
  ServiceReminder = 132,
  ServiceReminderGrace = 136,
  ServicePeriodExpired = 137,
  CalReminder = 140,
  CalReminderGrace = 144,
  CalPeriodExpired = 145,
  PermanentLockout = 146,
  OptionModified = 148,
  ServiceDateChange = 152,
  Calibration = 153,
  HISIDChange = 154,
  CBIDChange = 155,
  LogDataDel = 156,
  OverrideRun = 160,
  OverrideStop = 161,
  TachoOnNoHS = 165,
  HandsetDisconTacho = 166,
  CalResult = 169,
  NandIDReset = 192
};
// More members than BOOST_DESCRIBE_ENUM takes, so the entries are listed one by one.
BOOST_DESCRIBE_ENUM_BEGIN(LogEvent)
BOOST_DESCRIBE_ENUM_ENTRY(LogEvent, TestOK)
BOOST_DESCRIBE_ENUM_ENTRY(LogEvent, TestWarn)
BOOST_DESCRIBE_ENUM_ENTRY(LogEvent, TestNG)
BOOST_DESCRIBE_ENUM_ENTRY(LogEvent, MemoryFull)
BOOST_DESCRIBE_ENUM_ENTRY(LogEvent, HSConnect)
BOOST_DESCRIBE_ENUM_ENTRY(LogEvent, RetestOK)
BOOST_DESCRIBE_ENUM_ENTRY(LogEvent, RetestWarn)
BOOST_DESCRIBE_ENUM_ENTRY(LogEvent, RetestNG)
BOOST_DESCRIBE_ENUM_ENTRY(LogEvent, BlowErr)
BOOST_DESCRIBE_ENUM_ENTRY(LogEvent, HSTempErr)
BOOST_DESCRIBE_ENUM_ENTRY(LogEvent, CBTempErr)
BOOST_DESCRIBE_ENUM_ENTRY(LogEvent, LockUnlock)
BOOST_DESCRIBE_ENUM_ENTRY(LogEvent, BattConnect)
BOOST_DESCRIBE_ENUM_ENTRY(LogEvent, BattLow)
BOOST_DESCRIBE_ENUM_ENTRY(LogEvent, AccOnOff)
BOOST_DESCRIBE_ENUM_ENTRY(LogEvent, EmergencyOnOff)
BOOST_DESCRIBE_ENUM_ENTRY(LogEvent, BattDisconnect)
BOOST_DESCRIBE_ENUM_ENTRY(LogEvent, TachoOff)
BOOST_DESCRIBE_ENUM_ENTRY(LogEvent, TachoOn)
BOOST_DESCRIBE_ENUM_ENTRY(LogEvent, StartRelay)
BOOST_DESCRIBE_ENUM_ENTRY(LogEvent, VehicleMoveBegin)
BOOST_DESCRIBE_ENUM_ENTRY(LogEvent, VehicleMoveEnd)
BOOST_DESCRIBE_ENUM_ENTRY(LogEvent, MenuTimeSet)
BOOST_DESCRIBE_ENUM_ENTRY(LogEvent, HsErr1)
BOOST_DESCRIBE_ENUM_ENTRY(LogEvent, CircumBypass)
BOOST_DESCRIBE_ENUM_ENTRY(LogEvent, HsExchanged)
BOOST_DESCRIBE_ENUM_ENTRY(LogEvent, CBPCConnect)
BOOST_DESCRIBE_ENUM_ENTRY(LogEvent, CBPCDisconnect)
BOOST_DESCRIBE_ENUM_ENTRY(LogEvent, HSIDNoMatch)
BOOST_DESCRIBE_ENUM_ENTRY(LogEvent, RetestRequest)
BOOST_DESCRIBE_ENUM_ENTRY(LogEvent, RetestWarning)
BOOST_DESCRIBE_ENUM_ENTRY(LogEvent, RetestNotDelivered)
BOOST_DESCRIBE_ENUM_ENTRY(LogEvent, AccessCodeEntry)
BOOST_DESCRIBE_ENUM_ENTRY(LogEvent, AccessTimerReset)
BOOST_DESCRIBE_ENUM_ENTRY(LogEvent, AccessTimerExpired)
BOOST_DESCRIBE_ENUM_ENTRY(LogEvent, EngingeRunNoTest)
BOOST_DESCRIBE_ENUM_ENTRY(LogEvent, EngingeMoveNoTest)
BOOST_DESCRIBE_ENUM_ENTRY(LogEvent, EarlyServiceRecall)
BOOST_DESCRIBE_ENUM_ENTRY(LogEvent, ServiceDateReset)
BOOST_DESCRIBE_ENUM_ENTRY(LogEvent, ServiceReminder)
BOOST_DESCRIBE_ENUM_ENTRY(LogEvent, ServiceReminderGrace)
BOOST_DESCRIBE_ENUM_ENTRY(LogEvent, ServicePeriodExpired)
BOOST_DESCRIBE_ENUM_ENTRY(LogEvent, CalReminder)
BOOST_DESCRIBE_ENUM_ENTRY(LogEvent, CalReminderGrace)
BOOST_DESCRIBE_ENUM_ENTRY(LogEvent, CalPeriodExpired)
BOOST_DESCRIBE_ENUM_ENTRY(LogEvent, PermanentLockout)
BOOST_DESCRIBE_ENUM_ENTRY(LogEvent, OptionModified)
BOOST_DESCRIBE_ENUM_ENTRY(LogEvent, ServiceDateChange)
BOOST_DESCRIBE_ENUM_ENTRY(LogEvent, Calibration)
BOOST_DESCRIBE_ENUM_ENTRY(LogEvent, HISIDChange)
BOOST_DESCRIBE_ENUM_ENTRY(LogEvent, CBIDChange)
BOOST_DESCRIBE_ENUM_ENTRY(LogEvent, LogDataDel)
BOOST_DESCRIBE_ENUM_ENTRY(LogEvent, OverrideRun)
BOOST_DESCRIBE_ENUM_ENTRY(LogEvent, OverrideStop)
BOOST_DESCRIBE_ENUM_ENTRY(LogEvent, TachoOnNoHS)
BOOST_DESCRIBE_ENUM_ENTRY(LogEvent, HandsetDisconTacho)
BOOST_DESCRIBE_ENUM_ENTRY(LogEvent, CalResult)
BOOST_DESCRIBE_ENUM_ENTRY(LogEvent, NandIDReset)
BOOST_DESCRIBE_ENUM_END(LogEvent)

}  // namespace kt450
