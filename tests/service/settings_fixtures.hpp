#pragma once
// Settings of one interlock, as setting commands and as stored records, for
// the export and import tests. Every value differs from a new record's, so a
// member taken from the wrong place shows.

#include "contract/settings_documents.hpp"

namespace kt450::service::testing {

inline CommandCollection FullCommandCollection() {
  CommandCollection collection;
  SetConfigurationCommand configuration;
  configuration.DataStorage = DataStorage::SaveEvent;
  configuration.Retest1 = 11;
  configuration.Retest2 = 12;
  configuration.MultiRetest1 = 13;
  configuration.MultiRetest2 = 14;
  configuration.FirstBlockingTime = 15;
  configuration.SecondBlockingTime = 16;
  configuration.EarlyServiceRecall = true;
  configuration.StartPeriod = 0x1234;
  configuration.RestartPeriod = 0x0102;
  configuration.LockOut = true;
  configuration.LockOutWarning = 17;
  configuration.Circumvention = Circumvention::BlowSuck;
  configuration.EarlyServiceReset = false;
  configuration.OEMVersion = 18;
  configuration.CorvaneOption = static_cast<CorvaneOption>(0x61);
  collection.SetConfigurationCommand = configuration;

  EndServiceCommand endService;
  endService.Pincode = 305;
  endService.OverridePincodeTime = 720;
  endService.OverridePincodeActive = true;
  endService.EnginePincode = 9870;
  endService.EnginePincodeActive = true;
  endService.ServiceTime = DateTime::Create(2021, 3, 4, 5, 6);
  endService.Variant = ServiceVariant::ExtraSerice;
  collection.EndServiceCommand = endService;

  SetAlternativesCommand alternatives;
  alternatives.TestUnit = TestUnit::GramLiter;
  alternatives.TestMode = TestMode::Value;
  alternatives.AlarmDensity = 99;
  alternatives.BlowAmount = BlowAmount::L120;
  alternatives.ServiceFix = 0xA55A;
  collection.SetAlternativesCommand = alternatives;

  SetGyroscopeCommand gyroscope;
  gyroscope.Sensitivity = GyroscopeSensitivity::Hard;
  collection.SetGyroscopeCommand = gyroscope;

  SetConditionsCommand conditions;
  conditions.Mode = Mode::CANLIN;
  conditions.TimeRetest = 21;
  conditions.Bypass = 22;
  conditions.NoPower = 23;
  conditions.RetestRefuse = 24;
  conditions.RetestFail = 25;
  conditions.StartFail = 26;
  conditions.CalibrationLevel = CalibrationLevel::BAC01;
  conditions.TimeRetest2 = 27;
  conditions.AllowedTimeBlock = true;
  conditions.Gprs = false;
  conditions.RetestRequiredAfterEngineIsTurnedOff = true;
  conditions.NeedBreathTestDuringOverridePeriod = false;
  collection.SetConditionsCommand = conditions;
  return collection;
}

// Stored records with every optional member set.
inline Settings FullStoredSettings() {
  Settings settings;
  Configuration configuration;
  configuration.DataStorage = DataStorage::ResetEventStorageSpace;
  configuration.Retest1 = 31;
  configuration.Retest2 = 32;
  configuration.MultiRetest1 = 33;
  configuration.MultiRetest2 = 34;
  configuration.FirstBlockingTime = 35;
  configuration.SecondBlockingTime = 36;
  configuration.EarlyServiceRecall = false;
  configuration.StartPeriod = 301;
  configuration.RestartPeriod = 302;
  configuration.LockOut = true;
  configuration.LockOutWarning = 37;
  configuration.Circumvention = Circumvention::BlowSuckBlow;
  configuration.EarlyServiceReset = false;
  configuration.OEMVersion = 38;
  configuration.CorvaneOption = static_cast<CorvaneOption>(0x03);
  settings.Configuration = configuration;

  Conditions conditions;
  conditions.Mode = Mode::CANLIN;
  conditions.TimeRetest = 41;
  conditions.Bypass = 42;
  conditions.NoPower = 43;
  conditions.RetestRefuse = 44;
  conditions.RetestFail = 45;
  conditions.StartFail = 46;
  conditions.CalibrationLevel = CalibrationLevel::BAC01;
  conditions.TimeRetest2 = 47;
  conditions.Gprs = true;
  conditions.AllowedTimeBlock = true;
  conditions.RetestRequiredAfterEngineIsTurnedOff = true;
  conditions.NeedBreathTestDuringOverridePeriod = true;
  settings.Conditions = conditions;

  settings.Gyroscope = Gyroscope{GyroscopeSensitivity::Soft};

  Alternatives alternatives;
  alternatives.TestUnit = TestUnit::MilligramsLiter;
  alternatives.TestMode = TestMode::PassOrFail;
  alternatives.AlarmDensity = 51;
  alternatives.BlowAmount = BlowAmount::L120;
  alternatives.ServiceFix = 5252;
  settings.Alternatives = alternatives;

  Service service;
  service.Pincode = 4321;
  service.OverridePincodeTime = 600;
  service.OverridePincodeActive = true;
  service.EnginePincode = 8765;
  service.EnginePincodeActive = false;
  service.ServiceTime = DateTime::Create(2020, 1, 2, 3, 4);
  settings.LastService = service;
  return settings;
}

}  // namespace kt450::service::testing
