// The writes: per write the frame sent, the cache afterwards, the step texts,
// the pause before the ping and the log lines; then their failures.

#include <gtest/gtest.h>

#include <functional>

#include "device/validation.hpp"
#include "tests/device/cancelling_logger.hpp"
#include "tests/device/session_fixture.hpp"

namespace kt450::fake {
namespace {

using namespace std::chrono_literals;

const sim::Identity Controlbox418 = Unit(KT450Variant::Controlbox, 4, 18);

Bytes Frame(std::uint8_t identifier, Bytes payload) { return sim::MakeFrame(identifier, payload); }

// A conditions command that every firmware from 4.10 accepts.
SetConditionsCommand PlainConditions() {
  SetConditionsCommand command;
  command.Mode = Mode::Normal;
  command.TimeRetest = 10;
  command.Bypass = command.NoPower = command.RetestRefuse = command.RetestFail = command.StartFail =
      0;
  return command;
}

class WriteTest : public SessionFixture {
 protected:
  std::shared_ptr<KT450Scope> OpenAnswering(const sim::Identity& identity) {
    auto scope = Open(identity);
    line_->AlwaysAnswer(frames::GetInfo, InfoReply(identity));
    return scope;
  }
  std::vector<std::string> LoggedValues(std::string_view messageTemplate) const {
    const auto* line = FindLog(messageTemplate);
    return line == nullptr ? std::vector<std::string>{} : line->values;
  }
};

TEST_F(WriteTest, ConditionsAreSentAndCachedWithARetestTimeOfZeroKeptAsSix) {
  const auto scope = OpenAnswering(Controlbox418);
  SetConditionsCommand command;
  command.Mode = Mode::CANLIN;
  command.TimeRetest = 0;
  command.Bypass = 3;
  command.NoPower = 4;
  command.RetestRefuse = 5;
  command.RetestFail = 6;
  command.StartFail = 7;
  command.CalibrationLevel = CalibrationLevel::BAC01;
  command.TimeRetest2 = 30;
  command.AllowedTimeBlock = true;
  command.Gprs = false;
  command.RetestRequiredAfterEngineIsTurnedOff = true;
  command.NeedBreathTestDuringOverridePeriod = false;

  Run(scope->SetConditionsAsync(command, Steps(), {}));

  Bytes payload{1, 0, 3, 4, 5, 6, 7, 1, 30, 1, 0, 1, 0};
  payload.resize(40, 0xFF);
  EXPECT_EQ(line_->transcript, WriteThenPing(Frame(0xD0, payload), 2000ms, 105ms));
  Conditions cached{Mode::CANLIN,
                    6,
                    3,
                    4,
                    5,
                    6,
                    7,
                    CalibrationLevel::BAC01,
                    30,
                    /*Gprs*/ false,
                    /*AllowedTimeBlock*/ true,
                    true,
                    false};
  EXPECT_EQ(scope->Conditions(), cached);
  EXPECT_EQ(steps_, (std::vector<std::string>{"SettingConditions", "ConditionsSet"}));
  EXPECT_EQ(LoggedValues("Setting conditions with command {Command}"),
            std::vector<std::string>{ToString(command)});
  EXPECT_EQ(LoggedValues("Transformed conditions with command {Command}"),
            std::vector<std::string>{ToString(command)});
}

TEST_F(WriteTest, ConditionsTheFirmwareLacksAreSentAsAbsentAndCachedAbsent) {
  const auto scope = OpenAnswering(Unit(KT450Variant::Controlbox, 4, 13));
  SetConditionsCommand command{Mode::Normal, 10, 1,  2,  3, 4, 5, CalibrationLevel::BAC005,
                               {},           {}, {}, {}, {}};

  Run(scope->SetConditionsAsync(command, Steps(), {}));

  Bytes payload{0, 10, 1, 2, 3, 4, 5, 0};
  payload.resize(40, 0xFF);
  EXPECT_EQ(line_->transcript.front(), Write(Frame(0xD0, payload), 2000ms));
  EXPECT_EQ(
      scope->Conditions(),
      (Conditions{Mode::Normal, 10, 1, 2, 3, 4, 5, CalibrationLevel::BAC005, {}, {}, {}, {}, {}}));
}

TEST_F(WriteTest, ConfigurationOptionsTheFirmwareLacksAreClearedBeforeSending) {
  const auto scope = OpenAnswering(Unit(KT450Variant::Controlbox, 4, 7));
  SetConfigurationCommand command{DataStorage::SaveEvent,
                                  10,
                                  20,
                                  5,
                                  15,
                                  7,
                                  9,
                                  std::nullopt,
                                  30,
                                  200,
                                  true,
                                  3,
                                  Circumvention::BlowSuck,
                                  false,
                                  2,
                                  static_cast<CorvaneOption>(192)};

  Run(scope->SetConfigurationAsync(command, Steps(), {}));

  EXPECT_EQ(
      line_->transcript,
      WriteThenPing(Frame(0x55, {1, 10, 20, 5, 15, 7, 9, 0, 30, 0, 200, 0, 1, 3, 1, 0, 0, 2, 0}),
                    2000ms, 460ms));
  EXPECT_EQ(scope->Configuration(),
            (Configuration{DataStorage::SaveEvent, 10, 20, 5, 15, 7, 9, std::nullopt, 30, 200, true,
                           3, Circumvention::BlowSuck, false, 2, CorvaneOption::None}));
  EXPECT_EQ(steps_, (std::vector<std::string>{"SettingConfiguration", "ConfigurationSet"}));
  const auto transformed = LoggedValues("Transformed configuration with command {Command}");
  ASSERT_EQ(transformed.size(), 1u);
  EXPECT_NE(transformed[0].find("CorvaneOption = None"), std::string::npos);
  EXPECT_NE(LoggedValues("Setting configuration with command {Command}")[0].find(
                "CorvaneOption = KeyEvents, OverrideFrance"),
            std::string::npos);
}

TEST_F(WriteTest, ConfigurationMembersLeftOutKeepTheCachedValues) {
  const auto scope = OpenAnswering(Controlbox418);
  sim::Configuration stored;
  stored.earlyServiceRecall = 1;
  stored.corvaneOption = 64;
  Cache(*scope, Frame(0x63, sim::EncodePayload(stored)),
        [](KT450Scope& s, StepProgress p) { return s.LoadConfigurationAsync(p, {}); });
  Configuration expected = *scope->Configuration();
  SetConfigurationCommand command;
  command.Retest2 = 40;
  command.LockOut = true;
  expected.Retest2 = 40;
  expected.LockOut = true;

  Run(scope->SetConfigurationAsync(command, Steps(), {}));

  EXPECT_EQ(scope->Configuration(), expected);
  // A later read answers from what was written.
  Forget();
  Run(scope->LoadConfigurationAsync(Steps(), {}));
  EXPECT_TRUE(line_->transcript.empty());
  EXPECT_EQ(scope->Configuration(), expected);
}

TEST_F(WriteTest, OptionsAreSentAndALaterReadAnswersFromTheCache) {
  const auto scope = OpenAnswering(Controlbox418);
  const SetAlternativesCommand command{TestUnit::MilligramsLiter, TestMode::PassOrFail, 25,
                                       BlowAmount::L115, 300};

  Run(scope->SetAlternativesAsync(command, Steps(), {}));
  Run(scope->LoadAlternativesAsync(Steps(), {}));

  EXPECT_EQ(line_->transcript,
            WriteThenPing(Frame(0x5B, {3, 2, 0x00, 0x19, 25, 3, 0, 0, 0x2C, 0x01}), 2000ms, 260ms));
  EXPECT_EQ(scope->Alternatives(), (Alternatives{TestUnit::MilligramsLiter, TestMode::PassOrFail,
                                                 25, BlowAmount::L115, 300}));
  EXPECT_EQ(steps_, (std::vector<std::string>{"SettingOptions", "OptionsSet"}));
}

TEST_F(WriteTest, GyroscopeSensitivityIsSentWithTheFixedValues) {
  const auto scope = OpenAnswering(Controlbox418);

  Run(scope->SetGyroscopeAsync({GyroscopeSensitivity::Hard}, Steps(), {}));

  EXPECT_EQ(line_->transcript,
            WriteThenPing(Frame(0x5C, {3, 0xC8, 0x00, 0x14, 0x05}), 2000ms, 140ms));
  EXPECT_EQ(scope->Gyroscope(), Gyroscope{GyroscopeSensitivity::Hard});
  EXPECT_EQ(steps_, (std::vector<std::string>{"SettingGyroscope", "GyroscopeSet"}));
  EXPECT_EQ(LoggedValues("Setting gyroscope with command {Command}"),
            std::vector<std::string>{"SetGyroscopeCommand { Sensitivity = Hard }"});
}

TEST_F(WriteTest, DetailsAreSentTheCacheResetAndReportedSetAfterThePing) {
  struct Case {
    KT450Variant unit;
    std::chrono::milliseconds pause;
  };
  for (const Case c :
       {Case{KT450Variant::Controlbox, 1500ms}, Case{KT450Variant::Handset, 1000ms}}) {
    SCOPED_TRACE(ToString(c.unit));
    const sim::Identity identity = Unit(c.unit, 4, 18);
    const auto scope = OpenAnswering(identity);
    Cache(*scope, Frame(0x62, sim::EncodePayload(sim::Options{})),
          [](KT450Scope& s, StepProgress p) { return s.LoadAlternativesAsync(p, {}); });
    Cache(*scope, Frame(0x68, sim::EncodePayload(sim::Diagnostics{}, 1)),
          [](KT450Scope& s, StepProgress p) { return s.LoadDiagnosticsAsync({}, p, {}); });
    SetDetailsCommand command;
    command.HandsetSerialNumber = "HS777777";
    command.ProgramVariant = ProgramVariant::Commercial;

    Run(scope->SetDetailsAsync(command, Steps(), {}));

    // The control-box number and the change come from the session; a change
    // without pairing or log deletion becomes pairing.
    Bytes payload{1, 2, 2};
    for (const char ch : std::string("HS777777CB000001")) payload.push_back(ch);
    EXPECT_EQ(line_->transcript, WriteThenPing(Frame(0x51, payload), 2000ms, c.pause));
    EXPECT_EQ(scope->Details(), (Details{"HS777777", "CB000001", c.unit, ProgramVariant::Commercial,
                                         Change::Pairing}));
    EXPECT_FALSE(scope->Alternatives());
    EXPECT_TRUE(scope->Diagnostics());
    EXPECT_EQ(steps_, (std::vector<std::string>{"SettingDetails", "DetailsSet"}));
    EXPECT_EQ(Logged(LogLevel::Information),
              (std::vector<std::string>{"Setting details with command {Command}",
                                        "Transformed details with command {Command}",
                                        "Resetting Interlocks API settings cache"}));
    // The records are read afresh afterwards.
    Forget();
    line_->Answer(Frame(0x62, sim::EncodePayload(sim::Options{})));
    Run(scope->LoadAlternativesAsync(Steps(), {}));
    EXPECT_EQ(line_->transcript.size(), 2u);
    line_->ports.clear();
    Forget();
  }
}

TEST_F(WriteTest, ASerialNumberOfEightCharactersButMoreBytesIsRefusedByTheFrame) {
  const auto scope = OpenAnswering(Controlbox418);
  Cache(*scope, Frame(0x62, sim::EncodePayload(sim::Options{})),
        [](KT450Scope& s, StepProgress p) { return s.LoadAlternativesAsync(p, {}); });
  SetDetailsCommand command;
  command.HandsetSerialNumber = "HS00000\xC3\xA9";  // the last character takes two bytes

  EXPECT_EQ(Failure(scope->SetDetailsAsync(command, Steps(), {})),
            "kt450::InterlockStateException: Handset serial number is not 8 characters");
  EXPECT_TRUE(line_->transcript.empty());
  EXPECT_EQ(steps_, std::vector<std::string>{"SettingDetails"});
  EXPECT_EQ(scope->Details(), DetailsOf(Controlbox418));
  EXPECT_TRUE(scope->Alternatives());
}

TEST_F(WriteTest, TimeIsSentWithAOneSecondTimeOutAndReportedWithTheTimeSent) {
  const auto scope = OpenAnswering(Controlbox418);
  const DateTime time = DateTime::Create(2024, 5, 1, 10, 20, 30);

  Run(scope->SetTimeAsync(time, DatedSteps(), {}));

  EXPECT_EQ(line_->transcript, WriteThenPing(Frame(0x5A, {24, 5, 1, 10, 20, 30}), 1000ms, 152ms));
  EXPECT_EQ(steps_,
            (std::vector<std::string>{"UpdateTimeStamp", "NewTimeStampSetTo 05/01/2024 10:20:30"}));
  EXPECT_EQ(LoggedValues("Setting time to {Time}"),
            std::vector<std::string>{"05/01/2024 10:20:30"});
  EXPECT_FALSE(scope->Configuration() || scope->Diagnostics());
}

struct EndServiceCase {
  const char* name;
  KT450Variant unit;
  std::uint8_t minor;
  ServiceVariant variant;
  std::uint16_t overrideTime;
  bool serviceTimeCached;
  bool lastServiceDateIsServiceTime;  // else unchanged, or zero when `zeroDate`
  bool zeroDate;
  bool earlyServiceReset;
};

class EndServiceTest : public WriteTest, public ::testing::WithParamInterface<EndServiceCase> {};

TEST_P(EndServiceTest, SendsTheVisitAndUpdatesServiceDateAndResetFlag) {
  const EndServiceCase& c = GetParam();
  const sim::Identity identity = Unit(c.unit, 4, c.minor);
  const auto scope = OpenAnswering(identity);
  Cache(*scope, Frame(0x63, sim::EncodePayload(sim::Configuration{})),
        [](KT450Scope& s, StepProgress p) { return s.LoadConfigurationAsync(p, {}); });
  EndServiceCommand command;
  command.Pincode = 1234;
  command.OverridePincodeTime = c.overrideTime;
  command.OverridePincodeActive = true;
  command.EnginePincode = 56;
  command.EnginePincodeActive = true;
  command.ServiceTime = DateTime::Create(2024, 5, 1, 10, 20, 30, 5'000'000, DateTimeKind::Utc);
  command.Variant = c.variant;

  Run(scope->EndServiceAsync(command, DatedSteps(), {}));

  const DateTime rounded = DateTime::Create(2024, 5, 1, 10, 20);
  EXPECT_EQ(line_->transcript,
            WriteThenPing(Frame(0x56, {24, 5, 1, 10, 20, static_cast<std::uint8_t>(c.variant), 1,
                                       static_cast<std::uint8_t>(c.overrideTime & 0xFF),
                                       static_cast<std::uint8_t>(c.overrideTime >> 8), 1, 2, 3, 4,
                                       1, 0, 0, 5, 6}),
                          2000ms, 292ms));
  Service expected{
      1234, c.overrideTime, c.overrideTime != 0,
      56,   true,           c.serviceTimeCached ? std::optional(rounded) : std::nullopt};
  EXPECT_EQ(scope->LastService(), expected);
  const DateTime before = FirmwareOf(identity).LastServiceDate;
  EXPECT_EQ(scope->FirmwareVersion().LastServiceDate, c.zeroDate                       ? DateTime()
                                                      : c.lastServiceDateIsServiceTime ? rounded
                                                                                       : before);
  EXPECT_EQ(scope->Configuration()->EarlyServiceReset, c.earlyServiceReset);
  EXPECT_EQ(steps_,
            (std::vector<std::string>{"EndingService", "ServiceEnded 05/01/2024 10:20:00"}));
}

INSTANTIATE_TEST_SUITE_P(
    Visits, EndServiceTest,
    ::testing::Values(EndServiceCase{"ServiceOnControlbox415", KT450Variant::Controlbox, 15,
                                     ServiceVariant::Service, 120, true, false, true, true},
                      EndServiceCase{"ServiceOnControlbox414", KT450Variant::Controlbox, 14,
                                     ServiceVariant::Service, 120, true, true, false, true},
                      EndServiceCase{"ServiceOnHandset418", KT450Variant::Handset, 18,
                                     ServiceVariant::Service, 120, true, true, false, true},
                      EndServiceCase{"ExtraServiceWithoutOverrideTime", KT450Variant::Controlbox,
                                     18, ServiceVariant::ExtraSerice, 0, false, false, false, true},
                      EndServiceCase{"NoService", KT450Variant::Controlbox, 18,
                                     ServiceVariant::None, 120, false, false, false, false}),
    [](const auto& info) { return info.param.name; });

TEST_F(WriteTest, EndOfServiceLogLinesNeverShowThePins) {
  const auto scope = OpenAnswering(Controlbox418);
  EndServiceCommand command;
  command.Pincode = 1234;
  command.OverridePincodeTime = 0;
  command.OverridePincodeActive = false;
  command.EnginePincode = 5678;
  command.EnginePincodeActive = true;
  command.ServiceTime = DateTime::Create(2024, 5, 1, 10, 20, 30);
  command.Variant = ServiceVariant::Service;
  EndServiceCommand withoutEnginePin = command;
  withoutEnginePin.EnginePincode.reset();

  Run(scope->EndServiceAsync(command, DatedSteps(), {}));

  EXPECT_EQ(LoggedValues("Ending service with command {Command}"),
            std::vector<std::string>{
                "EndServiceCommand { Pincode = ****, OverridePincodeTime = 0, "
                "OverridePincodeActive = False, EnginePincode = ****, EnginePincodeActive = True, "
                "ServiceTime = 05/01/2024 10:20:30, Variant = Service }"});
  EXPECT_EQ(LoggedValues("Transformed ending service with command {Command}"),
            std::vector<std::string>{
                "EndServiceCommand { Pincode = ****, OverridePincodeTime = 0, "
                "OverridePincodeActive = False, EnginePincode = ****, EnginePincodeActive = True, "
                "ServiceTime = 05/01/2024 10:20:00, Variant = Service }"});

  // An absent PIN prints as absent; a rejected command is logged masked too.
  Forget();
  withoutEnginePin.Pincode = 12345;
  EXPECT_NE(Failure(scope->EndServiceAsync(withoutEnginePin, DatedSteps(), {})), "");
  for (const auto& line : logger_->lines) {
    for (const auto& value : line.values) {
      EXPECT_EQ(value.find("1234"), std::string::npos) << value;
      EXPECT_EQ(value.find("5678"), std::string::npos) << value;
    }
  }
  EXPECT_NE(LoggedValues("Ending service with command {Command}")[0].find(
                "EnginePincode = , EnginePincodeActive"),
            std::string::npos);
}

TEST_F(WriteTest, ARejectedCommandSendsNothingAndChangesNothing) {
  struct Case {
    const char* name;
    std::function<Awaitable<void>(KT450Scope&, WriteTest&)> write;
    std::vector<std::string> steps;
    std::string failure;
  };
  const std::vector<Case> cases{
      {"conditions before 4.10",
       [](KT450Scope& s, WriteTest& t) {
         return s.SetConditionsAsync(PlainConditions(), t.Steps(), {});
       },
       {},
       "kt450::ValidationException: Validation failed: \r\n -- : The specified condition was not "
       "met for ''. Severity: Error"},
      {"end of service without a pin",
       [](KT450Scope& s, WriteTest& t) {
         EndServiceCommand command;
         command.OverridePincodeTime = 0;
         command.OverridePincodeActive = false;
         command.EnginePincode = 1;
         command.EnginePincodeActive = false;
         command.ServiceTime = DateTime::Create(2024, 5, 1);
         command.Variant = ServiceVariant::Service;
         return s.EndServiceAsync(command, t.DatedSteps(), {});
       },
       {"EndingService"},
       "kt450::ValidationException: Validation failed: \r\n -- Pincode: 'Pincode' must not be "
       "empty. Severity: Error"},
      {"gyroscope of a handset",
       [](KT450Scope& s, WriteTest& t) {
         return s.SetGyroscopeAsync({GyroscopeSensitivity::Soft}, t.Steps(), {});
       },
       {},
       "kt450::ValidationException: Validation failed: \r\n -- : The specified condition was not "
       "met for ''. Severity: Error"},
      {"details with an empty serial number",
       [](KT450Scope& s, WriteTest& t) {
         return s.SetDetailsAsync({"", std::nullopt, std::nullopt, std::nullopt}, t.Steps(), {});
       },
       {},
       "kt450::ValidationException: Validation failed: \r\n -- HandsetSerialNumber: 'Handset "
       "Serial Number' must be 8 characters in length. You entered 0 characters. Severity: Error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Forget();
    const sim::Identity identity =
        std::string_view(c.name).starts_with("conditions")  ? Unit(KT450Variant::Controlbox, 4, 9)
        : std::string_view(c.name).starts_with("gyroscope") ? Unit(KT450Variant::Handset, 4, 18)
                                                            : Controlbox418;
    const auto scope = OpenAnswering(identity);

    EXPECT_EQ(Failure(c.write(*scope, *this)), c.failure);
    EXPECT_TRUE(line_->transcript.empty());
    EXPECT_EQ(steps_, c.steps);
    EXPECT_EQ(scope->Details(), DetailsOf(identity));
    EXPECT_FALSE(scope->Conditions() || scope->LastService() || scope->Gyroscope());
  }
}

TEST_F(WriteTest, AWriteThatFailsLeavesTheCacheAndReportsNoSecondStep) {
  const auto scope = OpenAnswering(Controlbox418);
  line_->ports[FakeLine::DefaultPort].writes.push_back(Reply::Silence());

  EXPECT_EQ(Failure(scope->SetAlternativesAsync(
                {TestUnit::Bac, TestMode::Value, 20, BlowAmount::L100, 60}, Steps(), {})),
            "kt450::TaskCanceledException: A task was canceled.");
  EXPECT_FALSE(scope->Alternatives());
  EXPECT_EQ(steps_, std::vector<std::string>{"SettingOptions"});
  EXPECT_EQ(line_->transcript.size(), 1u);
}

TEST_F(WriteTest, AnInterlockThatDoesNotAnswerAfterAWriteFailsItAfterTheCacheWasReplaced) {
  const auto scope = Open(Controlbox418);  // the ping is never answered
  EXPECT_EQ(Failure(scope->SetGyroscopeAsync({GyroscopeSensitivity::Soft}, Steps(), {})),
            "kt450::TaskCanceledException: A task was canceled.");
  EXPECT_EQ(scope->Gyroscope(), Gyroscope{GyroscopeSensitivity::Soft});
  EXPECT_EQ(steps_, (std::vector<std::string>{"SettingGyroscope", "GyroscopeSet"}));

  Forget();
  EXPECT_NE(Failure(scope->SetDetailsAsync({}, Steps(), {})), "");
  EXPECT_FALSE(scope->Gyroscope());
  EXPECT_EQ(steps_, std::vector<std::string>{"SettingDetails"});
}

TEST_F(WriteTest, ACancellationDuringValidationIsReportedAsTheWritesOwn) {
  struct Case {
    const char* trigger;
    std::function<Awaitable<void>(KT450Scope&, CancellationToken, WriteTest&)> write;
    std::vector<std::string> steps;
  };
  const std::vector<Case> cases{
      {"Transformed conditions with command {Command}",
       [](KT450Scope& s, CancellationToken token, WriteTest& t) {
         return s.SetConditionsAsync(PlainConditions(), t.Steps(), token);
       },
       {}},
      {"Transformed details with command {Command}",
       [](KT450Scope& s, CancellationToken token, WriteTest& t) {
         return s.SetDetailsAsync({}, t.Steps(), token);
       },
       {}},
      {"Transformed ending service with command {Command}",
       [](KT450Scope& s, CancellationToken token, WriteTest& t) {
         return s.EndServiceAsync(
             {1, 0, false, 2, true, DateTime::Create(2024, 1, 1), ServiceVariant::Service},
             t.DatedSteps(), token);
       },
       {"EndingService"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trigger);
    Forget();
    CancellationTokenSource source;
    const auto scope = std::make_shared<KT450Scope>(
        medium_, kt450::Model::FND, FirmwareOf(Controlbox418), DetailsOf(Controlbox418),
        std::make_shared<CancellingLogger>(logger_, c.trigger, source), clock_);
    ExpectOwnCancellation(c.write(*scope, source.Token(), *this), "Task was canceled");
    EXPECT_TRUE(line_->transcript.empty());
    EXPECT_EQ(steps_, c.steps);
  }
}

// Every operation but disposal takes the session lock with the caller's token
// before anything else: a cancelled token ends it there, before any step,
// exchange or change.
TEST_F(WriteTest, EveryOperationWaitsForTheLockWithTheCallersToken) {
  using Operation = std::function<Awaitable<void>(KT450Scope&, CancellationToken, WriteTest&)>;
  const std::vector<std::pair<const char*, Operation>> operations{
      {"reboot", [](KT450Scope& s, CancellationToken k, WriteTest&) { return s.RebootAsync(k); }},
      {"configuration", [](KT450Scope& s, CancellationToken k,
                           WriteTest& t) { return s.LoadConfigurationAsync(t.Steps(), k); }},
      {"conditions", [](KT450Scope& s, CancellationToken k,
                        WriteTest& t) { return s.LoadConditionsAsync(t.Steps(), k); }},
      {"options", [](KT450Scope& s, CancellationToken k,
                     WriteTest& t) { return s.LoadAlternativesAsync(t.Steps(), k); }},
      {"gyroscope", [](KT450Scope& s, CancellationToken k,
                       WriteTest& t) { return s.LoadGyroscopeAsync(t.Steps(), k); }},
      {"last service", [](KT450Scope& s, CancellationToken k,
                          WriteTest& t) { return s.LoadLastServiceAsync(t.Steps(), k); }},
      {"language version",
       [](KT450Scope& s, CancellationToken k, WriteTest& t) {
         return s.LoadLanguagePackVersionAsync(t.Steps(), k);
       }},
      {"diagnostics", [](KT450Scope& s, CancellationToken k,
                         WriteTest& t) { return s.LoadDiagnosticsAsync({}, t.Steps(), k); }},
      {"set conditions",
       [](KT450Scope& s, CancellationToken k, WriteTest& t) {
         return s.SetConditionsAsync(PlainConditions(), t.Steps(), k);
       }},
      {"set configuration", [](KT450Scope& s, CancellationToken k,
                               WriteTest& t) { return s.SetConfigurationAsync({}, t.Steps(), k); }},
      {"set options", [](KT450Scope& s, CancellationToken k,
                         WriteTest& t) { return s.SetAlternativesAsync({}, t.Steps(), k); }},
      {"set gyroscope",
       [](KT450Scope& s, CancellationToken k, WriteTest& t) {
         return s.SetGyroscopeAsync({GyroscopeSensitivity::Soft}, t.Steps(), k);
       }},
      {"set details", [](KT450Scope& s, CancellationToken k,
                         WriteTest& t) { return s.SetDetailsAsync({}, t.Steps(), k); }},
      {"set time",
       [](KT450Scope& s, CancellationToken k, WriteTest& t) {
         return s.SetTimeAsync(DateTime::Create(2024, 1, 1), t.DatedSteps(), k);
       }},
      {"end service", [](KT450Scope& s, CancellationToken k,
                         WriteTest& t) { return s.EndServiceAsync({}, t.DatedSteps(), k); }},
  };
  CancellationTokenSource cancelled;
  cancelled.Cancel();
  for (const auto& [name, operation] : operations) {
    SCOPED_TRACE(name);
    Forget();
    const auto scope = OpenAnswering(Controlbox418);
    EXPECT_EQ(Failure(operation(*scope, cancelled.Token(), *this)),
              "kt450::TaskCanceledException: A task was canceled.");
    EXPECT_TRUE(line_->transcript.empty());
    EXPECT_TRUE(steps_.empty());
    for (const auto& line : logger_->lines) {
      EXPECT_EQ(line.messageTemplate.find("Transformed"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace kt450::fake
