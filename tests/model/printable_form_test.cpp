#include <gtest/gtest.h>

#include <string>

#include "model/commands.hpp"
#include "model/records.hpp"
#include "model/to_string.hpp"
#include "tests/model/print_to.hpp"

namespace kt450 {
namespace {

using CalibrationEnums::AlarmStatus;
using CalibrationEnums::WorkingMode;
using CalibrationEnums::WorkingStatus;

template <typename E>
E Raw(unsigned value) {
  return static_cast<E>(value);
}

struct EnumCase {
  std::string printed;
  std::string expected;
};

TEST(PrintableForm, EnumerationsByNameFlagsByJoinedBitsOthersAsNumbers) {
  const EnumCase cases[] = {
      {ToString(Model::OLED), "OLED"},
      {ToString(Raw<Model>(7)), "7"},
      {ToString(Raw<Model>(200)), "200"},
      {ToString(Raw<TestUnit>(4)), "4"},
      // not a flag enumeration: a sum of two members stays a number
      {ToString(Raw<Circumvention>(3)), "3"},
      {ToString(Raw<WorkingStatus>(0)), "PreHeat"},
      {ToString(Raw<WorkingStatus>(3)), "WarmingUp, BlowWait"},
      {ToString(Raw<WorkingStatus>(16)), "16"},
      {ToString(Raw<CorvaneOption>(65)), "ActivateDriverChange, KeyEvents"},
      {ToString(Raw<CorvaneOption>(8)), "8"},
      {ToString(Raw<CorvaneOption>(9)), "9"},
      {ToString(Raw<CorvaneOption>(0)), "None"},
      {ToString(Raw<CorvaneOption>(0xF7)),
       "ActivateDriverChange, ActivateDoorTrigger, ActivateMotorcycle, ActivateAlarmRelay, "
       "ActivateAdditionalOverride, KeyEvents, OverrideFrance"},
      {ToString(Raw<Change>(6)), "DeleteLogHS, DeleteLogHSAndCb"},
      {ToString(Raw<DataStorage>(3)), "SaveEvent, ResetEventStorageSpace"},
      {ToString(Raw<AlarmStatus>(1)), "1"},
      {ToString(Raw<WorkingMode>(15)), "Normal, Retest, Test, Calibration"},
      {ToString(Raw<CalibrationPhase>(3)), "C"},
      {ToString(Raw<CalibrationPhase>(0x0103)), "259"},
      {ToString(ServiceVariant::ExtraSerice), "ExtraSerice"},
      {ToString(LogEvent::EngingeRunNoTest), "EngingeRunNoTest"},
      {ToString(Raw<LogEvent>(0)), "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.printed, c.expected);
}

TEST(PrintableForm, RecordsListMembersInDeclarationOrder) {
  Gyroscope gyroscope;
  gyroscope.Sensitivity = GyroscopeSensitivity::Normal;
  EXPECT_EQ(ToString(gyroscope), "Gyroscope { Sensitivity = Normal }");

  Log::Row row;
  row.Timestamp = DateTime::Create(2024, 3, 5, 14, 7, 9);
  row.EventType = LogEvent::TestOK;
  row.Data2 = 12;
  row.IsValid = true;
  EXPECT_EQ(ToString(row),
            "Row { Timestamp = 03/05/2024 14:07:09, EventType = TestOK, Data1 = 0, Data2 = 12, "
            "IsValid = True }");

  FirmwareVersion version;
  version.VersionMajor = 4;
  version.VersionMinor = 18;
  version.Density = 65535;
  EXPECT_EQ(ToString(version),
            "FirmwareVersion { VersionMajor = 4, VersionMinor = 18, LastServiceDate = 01/01/0001 "
            "00:00:00, Density = 65535 }");
}

TEST(PrintableForm, AbsentValuesPrintAsNothing) {
  Service service;
  service.Pincode = -12;
  service.OverridePincodeTime = 300;
  service.ServiceTime = DateTime::Create(2023, 12, 31, 23, 59);
  EXPECT_EQ(ToString(service),
            "Service { Pincode = -12, OverridePincodeTime = 300, OverridePincodeActive = False, "
            "EnginePincode = , EnginePincodeActive = , ServiceTime = 12/31/2023 23:59:00 }");

  Details details;
  details.Variant = KT450Variant::Handset;
  EXPECT_EQ(ToString(details),
            "Details { HandsetSerialNumber = , ControlboxSerialNumber = , Variant = Handset, "
            "ProgramVariant = None, Change = None }");

  EXPECT_EQ(ToString(SetGyroscopeCommand{}), "SetGyroscopeCommand { Sensitivity =  }");
}

TEST(PrintableForm, ConditionsRecordAndCommandKeepTheirOwnOrder) {
  Conditions conditions;
  conditions.Gprs = true;
  conditions.AllowedTimeBlock = false;
  conditions.TimeRetest2 = 200;
  conditions.CalibrationLevel = CalibrationLevel::BAC003;
  EXPECT_EQ(ToString(conditions),
            "Conditions { Mode = Normal, TimeRetest = 0, Bypass = 0, NoPower = 0, RetestRefuse = "
            "0, RetestFail = 0, StartFail = 0, CalibrationLevel = BAC003, TimeRetest2 = 200, Gprs "
            "= True, AllowedTimeBlock = False, RetestRequiredAfterEngineIsTurnedOff = , "
            "NeedBreathTestDuringOverridePeriod =  }");

  SetConditionsCommand command;
  command.Gprs = true;
  command.AllowedTimeBlock = false;
  EXPECT_EQ(ToString(command),
            "SetConditionsCommand { Mode = , TimeRetest = , Bypass = , NoPower = , RetestRefuse = "
            ", RetestFail = , StartFail = , CalibrationLevel = , TimeRetest2 = , AllowedTimeBlock "
            "= False, Gprs = True, RetestRequiredAfterEngineIsTurnedOff = , "
            "NeedBreathTestDuringOverridePeriod =  }");
}

TEST(PrintableForm, CommandsWithRequiredMembers) {
  EndServiceCommand command;
  command.Pincode = 42;
  command.ServiceTime = DateTime::Create(2024, 1, 2, 3, 4, 5);
  EXPECT_EQ(ToString(command),
            "EndServiceCommand { Pincode = 42, OverridePincodeTime = , OverridePincodeActive = , "
            "EnginePincode = , EnginePincodeActive = , ServiceTime = 01/02/2024 03:04:05, Variant "
            "=  }");
  EXPECT_EQ(ToString(DiagnosticsCommand{}),
            "DiagnosticsCommand { ShouldBuzz = False, ShouldRelay = False }");
  EXPECT_EQ(ToString(CalibrateCommand{-1}), "CalibrateCommand { Altitude = -1 }");
}

TEST(PrintableForm, CalibrationRecordsUseTheirFlagNames) {
  CalibrationResult result;
  result.Density = 500;
  result.Phase = CalibrationPhase::B;
  result.WorkingMode = WorkingMode::Calibration;
  result.AlarmStatus = AlarmStatus::Fail;
  EXPECT_EQ(ToString(result),
            "CalibrationResult { Density = 500, Phase = B, WorkingMode = Calibration, AlarmStatus "
            "= Fail }");
}

}  // namespace
}  // namespace kt450
