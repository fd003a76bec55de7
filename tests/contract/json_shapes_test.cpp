#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contract/json_contract.hpp"
#include "model/record.hpp"

namespace kt450 {
namespace {

using CalibrationEnums::AlarmStatus;
using CalibrationEnums::WorkingMode;

template <typename E>
E Raw(unsigned value) {
  return static_cast<E>(value);
}

const DateTime March5 = DateTime::Create(2024, 3, 5, 14, 7, 9);

struct ShapeCase {
  std::string name;
  std::string expected;
  std::string written;
  std::string rewritten;  // the expected text read back and written again
  bool valueSurvives = true;
};

// Writes the value on `channel`, reads the expected text back and writes it
// again; records compare the read value with the original as well.
template <typename T>
ShapeCase Shape(std::string name, const T& value, std::string expected,
                JsonChannel channel = JsonChannel::Http()) {
  ShapeCase c{std::move(name), std::move(expected), WriteJson(value, channel), {}, true};
  try {
    const T back = ReadJson<T>(c.expected, channel);
    c.rewritten = WriteJson(back, channel);
    if constexpr (Record<T>) c.valueSurvives = back == value;
  } catch (const JsonReadException& e) {
    c.rewritten = e.what();
  }
  return c;
}

void Check(const std::vector<ShapeCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.written, c.expected);
    EXPECT_EQ(c.rewritten, c.expected);
    EXPECT_TRUE(c.valueSurvives);
  }
}

Configuration AConfiguration() {
  Configuration v;
  v.DataStorage = DataStorage::SaveEvent;
  v.Retest1 = 2;
  v.Retest2 = 3;
  v.MultiRetest1 = 4;
  v.MultiRetest2 = 5;
  v.FirstBlockingTime = 6;
  v.SecondBlockingTime = 255;
  v.StartPeriod = 300;
  v.RestartPeriod = 65535;
  v.LockOut = true;
  v.LockOutWarning = 8;
  v.Circumvention = Circumvention::BlowSuckBlow;
  v.EarlyServiceReset = false;
  v.OEMVersion = 3;
  v.CorvaneOption = Raw<CorvaneOption>(65);
  return v;
}

// The seven members that the record and the command share in one order.
template <typename T>
T WithPlainConditions() {
  T v;
  v.Mode = Mode::CANLIN;
  v.TimeRetest = 10;
  v.Bypass = 11;
  v.NoPower = 12;
  v.RetestRefuse = 13;
  v.RetestFail = 14;
  v.StartFail = 15;
  return v;
}

Conditions PlainConditions() { return WithPlainConditions<Conditions>(); }

Conditions FullConditions() {
  Conditions v = PlainConditions();
  v.CalibrationLevel = CalibrationLevel::BAC003;
  v.TimeRetest2 = 20;
  v.Gprs = true;
  v.AllowedTimeBlock = false;
  v.RetestRequiredAfterEngineIsTurnedOff = true;
  v.NeedBreathTestDuringOverridePeriod = false;
  return v;
}

SetConditionsCommand FullConditionsCommand() {
  auto v = WithPlainConditions<SetConditionsCommand>();
  v.CalibrationLevel = CalibrationLevel::BAC003;
  v.TimeRetest2 = 20;
  v.AllowedTimeBlock = false;
  v.Gprs = true;
  v.RetestRequiredAfterEngineIsTurnedOff = true;
  v.NeedBreathTestDuringOverridePeriod = false;
  return v;
}

Service AService(bool withOptionals) {
  Service v;
  v.Pincode = -32768;
  v.OverridePincodeTime = 65535;
  v.OverridePincodeActive = false;
  if (withOptionals) {
    v.EnginePincode = 4321;
    v.EnginePincodeActive = true;
    v.ServiceTime = March5.SpecifyKind(DateTimeKind::Utc);
  }
  return v;
}

TEST(JsonShapes, DeviceRecords) {
  FirmwareVersion firmware{4, 16, March5, 512};
  Details details{"HS123456", "CB654321", KT450Variant::Controlbox, ProgramVariant::Offender,
                  Raw<Change>(6)};
  Configuration withRecall = AConfiguration();
  withRecall.EarlyServiceRecall = true;
  Diagnostics diagnostics{
      KT450Variant::Handset, 1200, March5, 65535, 1, 2, 3, 400, 1300, 4, 5, 6, 7, 8, 99};
  CalibrationStatus zeros;
  CalibrationStatus status{Raw<CalibrationEnums::WorkingStatus>(4),
                           WorkingMode::Calibration,
                           Raw<CalibrationEnums::WorkingLock>(2),
                           Raw<CalibrationEnums::ControlCommand>(9),
                           Raw<CalibrationEnums::WarningAlarm>(3),
                           120,
                           36,
                           1,
                           2,
                           3,
                           200,
                           4,
                           5,
                           6,
                           7};
  CalibrationResult result{0xBEEF, Raw<CalibrationPhase>(0x0102), WorkingMode::Calibration,
                           AlarmStatus::Fail};
  Check({
      Shape(
          "FirmwareVersion", firmware,
          R"({"versionMajor":4,"versionMinor":16,"lastServiceDate":"2024-03-05T14:07:09","density":512})"),
      Shape(
          "Details", details,
          R"({"handsetSerialNumber":"HS123456","controlboxSerialNumber":"CB654321","variant":1,"programVariant":1,"change":6})"),
      Shape("Details without serial numbers", Details{},
            R"({"variant":0,"programVariant":0,"change":0})"),
      Shape(
          "Configuration without early service recall", AConfiguration(),
          R"({"dataStorage":1,"retest1":2,"retest2":3,"multiRetest1":4,"multiRetest2":5,"firstBlockingTime":6,"secondBlockingTime":255,"startPeriod":300,"restartPeriod":65535,"lockOut":true,"lockOutWarning":8,"circumvention":2,"earlyServiceReset":false,"oemVersion":3,"corvaneOption":65})"),
      Shape(
          "Configuration", withRecall,
          R"({"dataStorage":1,"retest1":2,"retest2":3,"multiRetest1":4,"multiRetest2":5,"firstBlockingTime":6,"secondBlockingTime":255,"earlyServiceRecall":true,"startPeriod":300,"restartPeriod":65535,"lockOut":true,"lockOutWarning":8,"circumvention":2,"earlyServiceReset":false,"oemVersion":3,"corvaneOption":65})"),
      Shape(
          "Conditions of old firmware", PlainConditions(),
          R"({"mode":1,"timeRetest":10,"bypass":11,"noPower":12,"retestRefuse":13,"retestFail":14,"startFail":15})"),
      Shape(
          "Conditions", FullConditions(),
          R"({"mode":1,"timeRetest":10,"bypass":11,"noPower":12,"retestRefuse":13,"retestFail":14,"startFail":15,"calibrationLevel":2,"timeRetest2":20,"gprs":true,"allowedTimeBlock":false,"retestRequiredAfterEngineIsTurnedOff":true,"needBreathTestDuringOverridePeriod":false})"),
      Shape("Gyroscope", Gyroscope{GyroscopeSensitivity::Normal}, R"({"sensitivity":2})"),
      Shape("Alternatives",
            Alternatives{TestUnit::MilligramsLiter, TestMode::PassOrFail, 50, BlowAmount::L115,
                         65535},
            R"({"testUnit":3,"testMode":2,"alarmDensity":50,"blowAmount":3,"serviceFix":65535})"),
      Shape("Service of the short reply", AService(false),
            R"({"pincode":-32768,"overridePincodeTime":65535,"overridePincodeActive":false})"),
      Shape(
          "Service", AService(true),
          R"({"pincode":-32768,"overridePincodeTime":65535,"overridePincodeActive":false,"enginePincode":4321,"enginePincodeActive":true,"serviceTime":"2024-03-05T14:07:09Z"})"),
      Shape(
          "Diagnostics", diagnostics,
          R"({"variant":2,"cbVat":1200,"dateTime":"2024-03-05T14:07:09","gSensorData":65535,"readACC":1,"readTacho":2,"readEmPort":3,"cbTemper":400,"hsVat":1300,"retestRefuse":4,"retestFail":5,"starterTestFail":6,"startWithoutApproved":7,"noPower":8,"memoryUsage":99})"),
      Shape("LanguageVersion", LanguageVersion{1, 2}, R"({"versionMajor":1,"versionMinor":2})"),
      Shape(
          "CalibrationStatus of zeros", zeros,
          R"({"workingStatus":0,"workingMode":0,"workingLock":0,"controlCommand":0,"warningAlarm":0,"handsetInputVoltage":0,"handsetTemperature":0,"resetRefuse":0,"retestFail":0,"starterTestFail":0,"corvaneOption":0,"gprsRetest":0,"forceOverride":0,"emergencyHeat":0,"blockingMode":0})"),
      Shape(
          "CalibrationStatus", status,
          R"({"workingStatus":4,"workingMode":8,"workingLock":2,"controlCommand":9,"warningAlarm":3,"handsetInputVoltage":120,"handsetTemperature":36,"resetRefuse":1,"retestFail":2,"starterTestFail":3,"corvaneOption":200,"gprsRetest":4,"forceOverride":5,"emergencyHeat":6,"blockingMode":7})"),
      Shape("CalibrationResult with a phase beyond one byte", result,
            R"({"density":48879,"phase":258,"workingMode":8,"alarmStatus":2})"),
  });
}

TEST(JsonShapes, EventLog) {
  Log::Row row{March5, LogEvent::TestOK, 0, 12, true};
  Log log(std::vector<Log::Row>{row, Log::Row{}}, true, {{1, 2, 3}, {255}});
  Check({
      Shape("Log without rows", Log{}, R"({"isValid":false,"rawData":[]})"),
      Shape(
          "Log", log,
          R"({"rows":[{"timestamp":"2024-03-05T14:07:09","eventType":16,"data1":0,"data2":12,"isValid":true},{"timestamp":"0001-01-01T00:00:00","eventType":0,"data1":0,"data2":0,"isValid":false}],"isValid":true,"rawData":[[1,2,3],[255]]})"),
      Shape("Log with no row", Log(std::vector<Log::Row>{}, false, {}),
            R"({"rows":[],"isValid":false,"rawData":[]})"),
      Shape(
          "Row", row,
          R"({"timestamp":"2024-03-05T14:07:09","eventType":16,"data1":0,"data2":12,"isValid":true})"),
  });
}

TEST(JsonShapes, Commands) {
  EndServiceCommand endService;
  endService.Pincode = 1234;
  endService.OverridePincodeTime = 600;
  endService.OverridePincodeActive = true;
  endService.EnginePincode = -1;
  endService.EnginePincodeActive = false;
  endService.ServiceTime = March5;
  endService.Variant = ServiceVariant::ExtraSerice;
  EndServiceCommand minimalEndService;
  minimalEndService.ServiceTime = March5;
  minimalEndService.Variant = ServiceVariant::Service;
  SetAlternativesCommand alternatives{TestUnit::Milligrams100Liters, TestMode::Value, 0,
                                      BlowAmount::L080, 0};
  SetConfigurationCommand configuration{DataStorage::ResetEventStorageSpace,
                                        1,
                                        2,
                                        3,
                                        4,
                                        5,
                                        6,
                                        false,
                                        0,
                                        65535,
                                        true,
                                        7,
                                        Circumvention::Blow,
                                        true,
                                        255,
                                        Raw<CorvaneOption>(0xC1)};
  SetDetailsCommand details{"HS123456", "CB654321", ProgramVariant::Commercial, Raw<Change>(5)};
  Check({
      Shape("CalibrateCommand", CalibrateCommand{-2147483647 - 1}, R"({"altitude":-2147483648})"),
      Shape("DiagnosticsCommand", DiagnosticsCommand{true, false},
            R"({"shouldBuzz":true,"shouldRelay":false})"),
      Shape(
          "EndServiceCommand", endService,
          R"({"pincode":1234,"overridePincodeTime":600,"overridePincodeActive":true,"enginePincode":-1,"enginePincodeActive":false,"serviceTime":"2024-03-05T14:07:09","variant":2})"),
      Shape("EndServiceCommand with its required members only", minimalEndService,
            R"({"serviceTime":"2024-03-05T14:07:09","variant":1})"),
      Shape("SetAlternativesCommand", alternatives,
            R"({"testUnit":5,"testMode":1,"alarmDensity":0,"blowAmount":0,"serviceFix":0})"),
      Shape("SetAlternativesCommand empty", SetAlternativesCommand{}, "{}"),
      Shape(
          "SetConditionsCommand", FullConditionsCommand(),
          R"({"mode":1,"timeRetest":10,"bypass":11,"noPower":12,"retestRefuse":13,"retestFail":14,"startFail":15,"calibrationLevel":2,"timeRetest2":20,"allowedTimeBlock":false,"gprs":true,"retestRequiredAfterEngineIsTurnedOff":true,"needBreathTestDuringOverridePeriod":false})"),
      Shape(
          "SetConfigurationCommand", configuration,
          R"({"dataStorage":2,"retest1":1,"retest2":2,"multiRetest1":3,"multiRetest2":4,"firstBlockingTime":5,"secondBlockingTime":6,"earlyServiceRecall":false,"startPeriod":0,"restartPeriod":65535,"lockOut":true,"lockOutWarning":7,"circumvention":0,"earlyServiceReset":true,"oemVersion":255,"corvaneOption":193})"),
      Shape("SetConfigurationCommand empty", SetConfigurationCommand{}, "{}"),
      Shape(
          "SetDetailsCommand", details,
          R"({"handsetSerialNumber":"HS123456","controlboxSerialNumber":"CB654321","programVariant":2,"change":5})"),
      Shape("SetGyroscopeCommand of no declared member",
            SetGyroscopeCommand{Raw<GyroscopeSensitivity>(7)}, R"({"sensitivity":7})"),
  });
}

// The record and the command name the same conditions with two members in
// opposite orders; each keeps its own.
TEST(JsonShapes, ConditionsRecordAndCommandKeepTheirOwnOrder) {
  const std::string record = WriteJson(FullConditions(), JsonChannel::Http());
  const std::string command = WriteJson(FullConditionsCommand(), JsonChannel::Http());
  EXPECT_LT(record.find("\"gprs\""), record.find("\"allowedTimeBlock\""));
  EXPECT_GT(command.find("\"gprs\""), command.find("\"allowedTimeBlock\""));
  // and each reads the other's text member by member
  EXPECT_EQ(ReadJson<SetConditionsCommand>(record, JsonChannel::Http()), FullConditionsCommand());
  EXPECT_EQ(ReadJson<Conditions>(command, JsonChannel::Http()), FullConditions());
}

TEST(JsonShapes, SettingsDocuments) {
  V1Data document;
  document.StandardSettings =
      std::vector<std::optional<TypeData>>{TypeData{"Buffer", {2, 99, 1}}, std::nullopt};
  document.OldSettings = Settings{};
  document.OldSettings->LastService = AService(false);
  CommandCollection commands;
  commands.SetGyroscopeCommand = SetGyroscopeCommand{GyroscopeSensitivity::Hard};
  commands.EndServiceCommand = EndServiceCommand{};
  commands.EndServiceCommand->ServiceTime = March5;
  commands.EndServiceCommand->Variant = ServiceVariant::Service;
  Settings stored;
  stored.Configuration = AConfiguration();
  stored.Conditions = PlainConditions();
  stored.Gyroscope = Gyroscope{GyroscopeSensitivity::Soft};
  stored.Alternatives = Alternatives{};
  const std::vector<TypeData> exported{{"Buffer", {2, 97, 0, 0x11, 0x22}}, {"Buffer", {}}};
  Check({
      Shape("V1Data empty", V1Data{}, "{}"),
      Shape(
          "V1Data", document,
          R"({"standardSettings":[{"type":"Buffer","data":[2,99,1]},null],"oldSettings":{"lastService":{"pincode":-32768,"overridePincodeTime":65535,"overridePincodeActive":false}}})"),
      Shape("TypeData without type", TypeData{std::nullopt, {1, -1, 256}},
            R"({"data":[1,-1,256]})"),
      Shape("TypeData without data", TypeData{"Buffer", {}}, R"({"type":"Buffer","data":[]})"),
      Shape("Settings empty", Settings{}, "{}"),
      Shape(
          "Settings", stored,
          R"({"configuration":{"dataStorage":1,"retest1":2,"retest2":3,"multiRetest1":4,"multiRetest2":5,"firstBlockingTime":6,"secondBlockingTime":255,"startPeriod":300,"restartPeriod":65535,"lockOut":true,"lockOutWarning":8,"circumvention":2,"earlyServiceReset":false,"oemVersion":3,"corvaneOption":65},"conditions":{"mode":1,"timeRetest":10,"bypass":11,"noPower":12,"retestRefuse":13,"retestFail":14,"startFail":15},"gyroscope":{"sensitivity":1},"alternatives":{"testUnit":0,"testMode":0,"alarmDensity":0,"blowAmount":0,"serviceFix":0}})"),
      Shape(
          "CommandCollection", commands,
          R"({"endServiceCommand":{"serviceTime":"2024-03-05T14:07:09","variant":1},"setGyroscopeCommand":{"sensitivity":3}})"),
      Shape("CommandCollection empty", CommandCollection{}, "{}"),
      Shape("frames of an export", exported,
            R"([{"type":"Buffer","data":[2,97,0,17,34]},{"type":"Buffer","data":[]}])"),
  });
}

TEST(JsonShapes, ListsTextsAndScalarsOfTheHub) {
  Check({
      Shape("port names", std::vector<std::string>{"/dev/ttyUSB0", "/dev/ttyS0"},
            R"(["/dev/ttyUSB0","/dev/ttyS0"])"),
      Shape("no port names", std::vector<std::string>{}, "[]"),
      Shape("text", std::string("Disposed"), R"("Disposed")"),
      Shape("absent text", std::optional<std::string>{}, "null", JsonChannel::Hub()),
      Shape("percentage", std::optional<std::int32_t>{45}, "45", JsonChannel::Hub()),
      Shape("absent percentage", std::optional<std::int32_t>{}, "null", JsonChannel::Hub()),
      Shape("seconds left", std::int32_t{-7}, "-7", JsonChannel::Hub()),
      Shape("absent date-time", std::optional<DateTime>{}, "null", JsonChannel::Hub()),
      Shape(
          "status on the hub", CalibrationStatus{},
          R"({"workingStatus":0,"workingMode":0,"workingLock":0,"controlCommand":0,"warningAlarm":0,"handsetInputVoltage":0,"handsetTemperature":0,"resetRefuse":0,"retestFail":0,"starterTestFail":0,"corvaneOption":0,"gprsRetest":0,"forceOverride":0,"emergencyHeat":0,"blockingMode":0})",
          JsonChannel::Hub()),
  });
}

// The contract's own defaults keep the declared names and write null members.
TEST(JsonShapes, DefaultsKeepDeclaredNamesAndWriteNulls) {
  EndServiceCommand noVariant;
  noVariant.ServiceTime = March5;
  Check({
      Shape("Gyroscope", Gyroscope{GyroscopeSensitivity::Normal}, R"({"Sensitivity":2})",
            JsonChannel::Defaults()),
      Shape(
          "Service", AService(false),
          R"({"Pincode":-32768,"OverridePincodeTime":65535,"OverridePincodeActive":false,"EnginePincode":null,"EnginePincodeActive":null,"ServiceTime":null})",
          JsonChannel::Defaults()),
      Shape("TypeData", TypeData{}, R"({"Type":null,"Data":[]})", JsonChannel::Defaults()),
      Shape(
          "Diagnostics names", Diagnostics{},
          R"({"Variant":0,"CBVat":0,"DateTime":"0001-01-01T00:00:00","GSensorData":0,"ReadACC":0,"ReadTacho":0,"ReadEmPort":0,"CBTemper":0,"HSVat":0,"RetestRefuse":0,"RetestFail":0,"StarterTestFail":0,"StartWithoutApproved":0,"NoPower":0,"MemoryUsage":0})",
          JsonChannel::Defaults()),
      // the null variant is written here, so the command reads back
      Shape(
          "EndServiceCommand without a variant", noVariant,
          R"({"Pincode":null,"OverridePincodeTime":null,"OverridePincodeActive":null,"EnginePincode":null,"EnginePincodeActive":null,"ServiceTime":"2024-03-05T14:07:09","Variant":null})",
          JsonChannel::Defaults()),
  });
}

}  // namespace
}  // namespace kt450
