// The import of settings documents: which loads and writes run on which
// interlock, what each command carries, what the hub clients are told, and
// how failures are answered and logged.

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "contract/json_contract.hpp"
#include "device/command_validators.hpp"
#include "device/validation.hpp"
#include "model/errors.hpp"
#include "model/parser.hpp"
#include "service/app/settings_export.hpp"
#include "service/app/settings_import.hpp"
#include "settings_fixtures.hpp"
#include "settings_recording_scope.hpp"
#include "test_host.hpp"
#include "tests/device/run_async.hpp"
#include "tests/model/print_to.hpp"
#include "tests/model/recording_logger.hpp"

namespace kt450::service::testing {
namespace {

using Calls = std::vector<std::string>;
using Messages = std::vector<std::pair<std::string, std::string>>;

constexpr auto Controlbox = KT450Variant::Controlbox;
constexpr auto Handset = KT450Variant::Handset;

std::string Json(std::string_view text) {
  return kt450::WriteJsonString(text, JsonChannel::Http());
}

// A document of stored records only.
V1Data Stored(Settings settings) {
  V1Data data;
  data.OldSettings = std::move(settings);
  return data;
}

// A document of the frames that the export makes, its clock long past.
V1Data Framed(const CommandCollection& collection) {
  V1Data data;
  data.StandardSettings.emplace();
  for (auto& frame : GetV1Frames(collection, DateTime::Create(2001, 2, 3, 4, 5, 6)))
    data.StandardSettings->push_back(std::move(frame));
  return data;
}

FirmwareVersion Firmware(std::uint8_t minor) {
  FirmwareVersion version;
  version.VersionMajor = 4;
  version.VersionMinor = minor;
  return version;
}

// A result for co_spawn, which needs a default value.
Awaitable<std::optional<Result>> Optional(Awaitable<Result> task) {
  co_return co_await std::move(task);
}

struct ImportRun {
  ImportRun(std::uint8_t minor, KT450Variant variant)
      : scope(std::make_shared<SettingsRecordingScope>(minor, variant)) {
    store.Replace(scope);
  }

  Result Run(V1Data data, std::optional<std::string> overridingPincode = std::nullopt) {
    return *kt450::testing::RunFor(
        io,
        Optional(SaveV1Settings(std::move(data), std::move(overridingPincode), store, hub, logger,
                                CancellationToken::None())),
        std::chrono::seconds(10));
  }

  // The session's answer, as the route gives it.
  std::string SessionJson() const { return WriteJson(*scope, JsonChannel::Http()); }

  // True when some log line shows `text` anywhere.
  bool Logged(std::string_view text) const {
    for (const auto& line : logger->lines) {
      if (line.messageTemplate.find(text) != std::string::npos) return true;
      if (line.error.find(text) != std::string::npos) return true;
      for (const auto& value : line.values)
        if (value.find(text) != std::string::npos) return true;
    }
    return false;
  }

  boost::asio::io_context io;
  ScopeStore store;
  RecordingHubClients hub;
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
  std::shared_ptr<SettingsRecordingScope> scope;
};

TEST(SettingsImport, RunsTheStepsThatTheInterlockAndTheDocumentCallFor) {
  Settings sparse = FullStoredSettings();
  sparse.Configuration->EarlyServiceRecall.reset();
  sparse.Conditions->Gprs.reset();
  sparse.LastService->EnginePincodeActive.reset();
  Settings withoutConditions = FullStoredSettings();
  withoutConditions.Conditions.reset();

  struct Case {
    const char* name;
    std::uint8_t minor;
    KT450Variant variant;
    V1Data document;
    Calls expected;
  };
  const Case cases[] = {
      {"stored records, 4.9, handset",
       9,
       Handset,
       Stored(FullStoredSettings()),
       {"SetConfigurationAsync", "SetAlternativesAsync", "SetTimeAsync", "EndServiceAsync"}},
      {"stored records, 4.4, control box",
       4,
       Controlbox,
       Stored(FullStoredSettings()),
       {"SetConfigurationAsync", "SetAlternativesAsync", "SetGyroscopeAsync", "SetTimeAsync",
        "EndServiceAsync"}},
      {"stored records, 4.10, handset",
       10,
       Handset,
       Stored(FullStoredSettings()),
       {"SetConfigurationAsync", "SetAlternativesAsync", "SetConditionsAsync", "SetTimeAsync",
        "EndServiceAsync"}},
      {"stored records, 4.13: the newer conditions come from the interlock",
       13,
       Controlbox,
       Stored(FullStoredSettings()),
       {"SetConfigurationAsync", "SetAlternativesAsync", "SetGyroscopeAsync", "LoadConditionsAsync",
        "SetConditionsAsync", "SetTimeAsync", "EndServiceAsync"}},
      {"stored records, 4.18, control box",
       18,
       Controlbox,
       Stored(FullStoredSettings()),
       {"SetConfigurationAsync", "SetAlternativesAsync", "SetGyroscopeAsync", "SetConditionsAsync",
        "SetTimeAsync", "EndServiceAsync"}},
      {"stored records lacking optional members, 4.18",
       18,
       Controlbox,
       Stored(sparse),
       {"LoadConfigurationAsync", "SetConfigurationAsync", "SetAlternativesAsync",
        "SetGyroscopeAsync", "LoadConditionsAsync", "SetConditionsAsync", "SetTimeAsync",
        "LoadLastServiceAsync", "EndServiceAsync"}},
      {"no conditions anywhere, 4.18",
       18,
       Controlbox,
       Stored(withoutConditions),
       {"SetConfigurationAsync", "SetAlternativesAsync", "SetGyroscopeAsync", "SetTimeAsync",
        "EndServiceAsync"}},
      {"frames of an export, 4.18, control box",
       18,
       Controlbox,
       Framed(FullCommandCollection()),
       {"SetConfigurationAsync", "SetAlternativesAsync", "SetGyroscopeAsync", "SetConditionsAsync",
        "SetTimeAsync", "EndServiceAsync"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ImportRun run(c.minor, c.variant);
    const Result answer = run.Run(c.document);
    EXPECT_EQ(answer.StatusCode(), 200);
    EXPECT_EQ(answer.Json(), run.SessionJson());
    EXPECT_EQ(run.scope->calls, c.expected);
    EXPECT_EQ(run.store.Scope(), run.scope);
  }
}

TEST(SettingsImport, TellsTheHubClientsEveryStepAndItsShareOfTheWhole) {
  ImportRun run(18, Controlbox);
  ASSERT_EQ(run.Run(Stored(FullStoredSettings())).StatusCode(), 200);

  ASSERT_TRUE(run.scope->time);
  const std::string time = WriteJson(run.scope->time, JsonChannel::Hub());
  const Messages expected = {
      {"SendMessageToClient", R"(["SetConfigurationAsync",null,null,null])"},
      {"SendMessageToClient", R"(["ConfigurationSet",null,15,null])"},
      {"SendMessageToClient", R"(["SetAlternativesAsync",null,null,null])"},
      {"SendMessageToClient", R"(["OptionsSet",null,30,null])"},
      {"SendMessageToClient", R"(["SetGyroscopeAsync",null,null,null])"},
      {"SendMessageToClient", R"(["GyroscopeSet",null,45,null])"},
      {"SendMessageToClient", R"(["SetConditionsAsync",null,null,null])"},
      {"SendMessageToClient", R"(["ConditionsSet",null,60,null])"},
      {"SendMessageToClient", R"(["SetTimeAsync",null,null,)" + time + "]"},
      {"SendMessageToClient", R"(["NewTimeStampSetTo",null,80,null])"},
      {"SendMessageToClient", R"(["EndServiceAsync",null,null,)" + time + "]"},
      {"SendMessageToClient", R"(["ServiceEnded",null,100,)" + time + "]"},
  };
  EXPECT_EQ(run.hub.Messages(), expected);
}

TEST(SettingsImport, WritesTheStoredRecordsAdaptedToTheInterlock) {
  Settings settings = FullStoredSettings();
  settings.Configuration->CorvaneOption = static_cast<CorvaneOption>(0xC3);
  settings.Configuration->EarlyServiceRecall = true;

  struct Case {
    const char* name;
    std::optional<FirmwareVersion> previousFirmware;
    int corvaneOption;
  };
  const Case cases[] = {
      {"source firmware unknown: the newer option bits are cleared", std::nullopt, 0x03},
      {"source firmware 4.16: the option bits are kept", Firmware(16), 0xC3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ImportRun run(18, Controlbox);
    if (c.previousFirmware) run.store.SetPreviousFirmwareVersion(*c.previousFirmware);
    ASSERT_EQ(run.Run(Stored(settings)).StatusCode(), 200);

    const Configuration& stored = *settings.Configuration;
    SetConfigurationCommand configuration{stored.DataStorage,
                                          stored.Retest1,
                                          stored.Retest2,
                                          stored.MultiRetest1,
                                          stored.MultiRetest2,
                                          stored.FirstBlockingTime,
                                          stored.SecondBlockingTime,
                                          true,
                                          stored.StartPeriod,
                                          stored.RestartPeriod,
                                          stored.LockOut,
                                          stored.LockOutWarning,
                                          stored.Circumvention,
                                          true,
                                          stored.OEMVersion,
                                          static_cast<CorvaneOption>(c.corvaneOption)};
    EXPECT_EQ(run.scope->configurationCommand, configuration);

    const Alternatives& options = *settings.Alternatives;
    EXPECT_EQ(run.scope->alternativesCommand,
              (SetAlternativesCommand{options.TestUnit, options.TestMode, options.AlarmDensity,
                                      options.BlowAmount, options.ServiceFix}));
    EXPECT_EQ(run.scope->gyroscopeCommand, SetGyroscopeCommand{GyroscopeSensitivity::Soft});

    const Conditions& k = *settings.Conditions;
    EXPECT_EQ(run.scope->conditionsCommand,
              (SetConditionsCommand{
                  k.Mode, k.TimeRetest, k.Bypass, k.NoPower, k.RetestRefuse, k.RetestFail,
                  k.StartFail, k.CalibrationLevel, k.TimeRetest2, k.AllowedTimeBlock, k.Gprs,
                  k.RetestRequiredAfterEngineIsTurnedOff, k.NeedBreathTestDuringOverridePeriod}));

    const Service& service = *settings.LastService;
    ASSERT_TRUE(run.scope->time);
    EXPECT_EQ(run.scope->endServiceCommand,
              (EndServiceCommand{service.Pincode, service.OverridePincodeTime,
                                 service.OverridePincodeActive, service.EnginePincode,
                                 service.EnginePincodeActive, *run.scope->time,
                                 ServiceVariant::Service}));
  }
}

TEST(SettingsImport, StoredRecordsWinAndFramesFillTheOptionalMembersTheyLack) {
  CommandCollection collection = FullCommandCollection();
  collection.SetConditionsCommand->TimeRetest2 = 255;
  V1Data document = Framed(collection);
  Settings settings = FullStoredSettings();
  settings.Configuration->EarlyServiceRecall.reset();
  settings.Conditions->CalibrationLevel.reset();
  settings.Conditions->TimeRetest2.reset();
  settings.Conditions->Gprs.reset();
  settings.LastService->EnginePincode.reset();
  document.OldSettings = settings;

  ImportRun run(18, Controlbox);
  ASSERT_EQ(run.Run(document).StatusCode(), 200);

  EXPECT_EQ(run.scope->calls,
            (Calls{"SetConfigurationAsync", "SetAlternativesAsync", "SetGyroscopeAsync",
                   "SetConditionsAsync", "SetTimeAsync", "EndServiceAsync"}));
  const auto& configuration = *run.scope->configurationCommand;
  EXPECT_EQ(configuration.Retest1, settings.Configuration->Retest1);
  EXPECT_EQ(configuration.EarlyServiceRecall, true);  // from the frame
  // The stored 0x03, with KeyEvents (0x40) copied from the frame's 0x61.
  EXPECT_EQ(configuration.CorvaneOption, static_cast<CorvaneOption>(0x43));

  EXPECT_EQ(run.scope->alternativesCommand->AlarmDensity, settings.Alternatives->AlarmDensity);
  EXPECT_EQ(run.scope->gyroscopeCommand->Sensitivity, GyroscopeSensitivity::Soft);

  const auto& conditions = *run.scope->conditionsCommand;
  EXPECT_EQ(conditions.TimeRetest, settings.Conditions->TimeRetest);
  EXPECT_EQ(conditions.CalibrationLevel, CalibrationLevel::BAC01);  // from the frame
  EXPECT_EQ(conditions.TimeRetest2, 0);                             // the frame's 255
  EXPECT_EQ(conditions.Gprs, false);                                // from the frame
  EXPECT_EQ(conditions.AllowedTimeBlock, true);                     // stored

  const auto& endService = *run.scope->endServiceCommand;
  EXPECT_EQ(endService.Pincode, settings.LastService->Pincode);
  EXPECT_EQ(endService.EnginePincode, 9870);  // from the frame
  EXPECT_EQ(endService.EnginePincodeActive, false);
}

TEST(SettingsImport, AnExportImportsAsItsCommandsAtTheTimeOfTheImport) {
  const CommandCollection collection = FullCommandCollection();
  V1Data wrapped = Framed(collection);
  // Only the low eight bits of each value count: 256 reads as 0, -1 as 255.
  for (auto& frame : *wrapped.StandardSettings)
    for (std::size_t i = 0; i < frame->Data.size(); ++i) frame->Data[i] += i % 2 ? 256 : -256;

  for (const V1Data& document : {Framed(collection), wrapped}) {
    ImportRun run(18, Controlbox);
    const DateTime before = DateTime::Now();
    ASSERT_EQ(run.Run(document).StatusCode(), 200);
    const DateTime after = DateTime::Now();

    SetConfigurationCommand configuration = *collection.SetConfigurationCommand;
    configuration.EarlyServiceReset = true;
    EXPECT_EQ(run.scope->configurationCommand, configuration);
    EXPECT_EQ(run.scope->alternativesCommand, collection.SetAlternativesCommand);
    EXPECT_EQ(run.scope->gyroscopeCommand, collection.SetGyroscopeCommand);
    EXPECT_EQ(run.scope->conditionsCommand, collection.SetConditionsCommand);

    ASSERT_TRUE(run.scope->time);
    EXPECT_LE(before, *run.scope->time);
    EXPECT_LE(*run.scope->time, after);
    EndServiceCommand endService = *collection.EndServiceCommand;
    endService.ServiceTime = *run.scope->time;
    endService.Variant = ServiceVariant::Service;
    EXPECT_EQ(run.scope->endServiceCommand, endService);
  }
}

TEST(SettingsImport, NewerConditionsFollowTheInterlocksFirmware) {
  Settings settings = FullStoredSettings();
  settings.Conditions->TimeRetest2 = 255;
  struct Case {
    std::uint8_t minor;
    bool level, since416, since418, load;
  };
  const Case cases[] = {
      {10, false, false, false, false}, {12, false, false, false, false},
      {13, true, false, false, true},   {15, true, false, false, true},
      {16, true, true, false, true},    {17, true, true, false, true},
      {18, true, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "firmware 4." << int(c.minor));
    ImportRun run(c.minor, Handset);
    ASSERT_EQ(run.Run(Stored(settings)).StatusCode(), 200);
    const auto& command = *run.scope->conditionsCommand;
    EXPECT_EQ(command.CalibrationLevel.has_value(), c.level);
    EXPECT_EQ(command.TimeRetest2, c.since416 ? std::optional<std::uint8_t>(0) : std::nullopt);
    EXPECT_EQ(command.Gprs.has_value(), c.since416);
    EXPECT_EQ(command.AllowedTimeBlock.has_value(), c.since416);
    EXPECT_EQ(command.RetestRequiredAfterEngineIsTurnedOff.has_value(), c.since418);
    EXPECT_EQ(command.NeedBreathTestDuringOverridePeriod.has_value(), c.since418);
    const auto& calls = run.scope->calls;
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "LoadConditionsAsync"), c.load ? 1 : 0);
  }
}

TEST(SettingsImport, RecallAndEnginePinsFollowTheInterlocksFirmware) {
  struct Case {
    const char* name;
    std::uint8_t minor;
    std::function<void(Settings&)> change;
    std::optional<bool> recall;
    std::optional<std::int16_t> enginePincode;
    Calls loads;
  };
  const Case cases[] = {
      {"4.4: neither", 4, [](Settings&) {}, std::nullopt, std::nullopt, {}},
      {"4.9: engine pins, no recall", 9, [](Settings&) {}, std::nullopt, 8765, {}},
      {"4.10: both", 10, [](Settings&) {}, false, 8765, {}},
      {"4.10: recall absent is read first",
       10,
       [](Settings& s) { s.Configuration->EarlyServiceRecall.reset(); },
       std::nullopt,
       8765,
       {"LoadConfigurationAsync"}},
      {"4.5: an absent engine pin is read first",
       5,
       [](Settings& s) { s.LastService->EnginePincode.reset(); },
       std::nullopt,
       std::nullopt,
       {"LoadLastServiceAsync"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Settings settings = FullStoredSettings();
    c.change(settings);
    ImportRun run(c.minor, Handset);
    ASSERT_EQ(run.Run(Stored(settings)).StatusCode(), 200);
    EXPECT_EQ(run.scope->configurationCommand->EarlyServiceRecall, c.recall);
    EXPECT_EQ(run.scope->configurationCommand->EarlyServiceReset, true);
    EXPECT_EQ(run.scope->endServiceCommand->EnginePincode, c.enginePincode);
    EXPECT_EQ(run.scope->endServiceCommand->EnginePincodeActive.has_value(), c.minor >= 5);
    Calls loads;
    for (const auto& call : run.scope->calls)
      if (call.starts_with("Load")) loads.push_back(call);
    EXPECT_EQ(loads, c.loads);
  }
}

TEST(SettingsImport, AnOverridingPincodeReplacesTheStoredOneWhenItHoldsANumber) {
  struct Case {
    std::optional<std::string> text;
    std::optional<std::int16_t> pincode;  // none: the import fails with `error`
    const char* error;
  };
  const Case cases[] = {
      {std::nullopt, 4321, nullptr},
      {"", 4321, nullptr},
      {"   ", 4321, nullptr},
      {"\t\xE3\x80\x80\xC2\xA0", 4321, nullptr},  // Unicode blanks only
      {" 42 ", 42, nullptr},
      {"-7", -7, nullptr},
      {"98x7", std::nullopt, "The input string was not in a correct format."},
      {"40000", std::nullopt, "Value was either too large or too small for an Int16."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text ? "'" + *c.text + "'" : "absent");
    ImportRun run(18, Controlbox);
    const Result answer = run.Run(Stored(FullStoredSettings()), c.text);
    if (c.pincode) {
      EXPECT_EQ(answer.StatusCode(), 200);
      EXPECT_EQ(run.scope->endServiceCommand->Pincode, c.pincode);
      continue;
    }
    EXPECT_EQ(answer.StatusCode(), 400);
    EXPECT_EQ(answer.Json(), Json(c.error));
    EXPECT_EQ(run.scope->calls.back(), "SetTimeAsync");  // the clock was already set
    ASSERT_EQ(run.logger->lines.size(), 1u);
    EXPECT_EQ(run.logger->lines[0].level, LogLevel::Error);
    EXPECT_EQ(run.logger->lines[0].messageTemplate, "Unable to set EndService buffer");
    EXPECT_EQ(run.logger->lines[0].error, c.error);
    EXPECT_FALSE(run.Logged(*c.text));
    EXPECT_EQ(run.store.Scope(), run.scope);
  }
}

TEST(SettingsImport, AFailedStepIsAnsweredAndLoggedAndEndsTheImport) {
  const ValidationException pinRejected(
      {{"Pincode", "'Pincode' must be between 0 and 9999. You entered 12345.",
        "'Pincode' must be between 0 and 9999. You entered ****."}});
  struct Case {
    std::uint8_t minor;
    const char* failing;
    std::exception_ptr failure;
    const char* completion;  // the message the failed step never sends
    const char* logText;
  };
  const Case cases[] = {
      {18, "SetConfigurationAsync",
       std::make_exception_ptr(
           ValidationException({{"Retest1", "'Retest1' must be between 0 and 99. You entered 120.",
                                 "'Retest1' must be between 0 and 99. You entered 120."}})),
       "ConfigurationSet", "Unable to set Configuration buffer"},
      {18, "SetAlternativesAsync",
       std::make_exception_ptr(InterlockReadException("Port is closed")), "OptionsSet",
       "Unable to set Alternatives buffer"},
      {13, "LoadConditionsAsync", std::make_exception_ptr(TaskCanceledException()), "ConditionsSet",
       "Unable to set Conditions buffer"},
      {18, "SetConditionsAsync", std::make_exception_ptr(OperationCanceledException()),
       "ConditionsSet", "Unable to set Conditions buffer"},
      {18, "SetTimeAsync", std::make_exception_ptr(IOException()), "NewTimeStampSetTo",
       "Unable to set Time buffer"},
      {18, "EndServiceAsync", std::make_exception_ptr(pinRejected), "ServiceEnded",
       "Unable to set EndService buffer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    ImportRun run(c.minor, Controlbox);
    run.scope->failing = c.failing;
    run.scope->failure = c.failure;
    const Result answer = run.Run(Stored(FullStoredSettings()));

    std::string message;
    std::string logged;
    try {
      std::rethrow_exception(c.failure);
    } catch (const ValidationException& e) {
      message = e.what();
      logged = e.MaskedMessage();
    } catch (const std::exception& e) {
      message = logged = e.what();
    }
    EXPECT_EQ(answer.StatusCode(), 400);
    EXPECT_EQ(answer.Json(), Json(message));
    EXPECT_EQ(run.scope->calls.back(), c.failing);
    ASSERT_EQ(run.logger->lines.size(), 1u);
    EXPECT_EQ(run.logger->lines[0].level, LogLevel::Error);
    EXPECT_EQ(run.logger->lines[0].messageTemplate, c.logText);
    EXPECT_EQ(run.logger->lines[0].error, logged);
    EXPECT_FALSE(run.Logged("12345"));
    for (const auto& [method, arguments] : run.hub.Messages())
      EXPECT_EQ(arguments.find(c.completion), std::string::npos) << arguments;
    EXPECT_EQ(run.store.Scope(), run.scope);
  }
}

TEST(SettingsImport, AFailedGyroscopeStepIsOnlyAWarning) {
  ImportRun run(18, Controlbox);
  run.scope->failing = "SetGyroscopeAsync";
  run.scope->failure = std::make_exception_ptr(InterlockReadException("Port is closed"));
  const Result answer = run.Run(Stored(FullStoredSettings()));

  EXPECT_EQ(answer.StatusCode(), 200);
  EXPECT_EQ(run.scope->calls,
            (Calls{"SetConfigurationAsync", "SetAlternativesAsync", "SetGyroscopeAsync",
                   "SetConditionsAsync", "SetTimeAsync", "EndServiceAsync"}));
  ASSERT_EQ(run.logger->lines.size(), 1u);
  EXPECT_EQ(run.logger->lines[0].level, LogLevel::Warning);
  EXPECT_EQ(run.logger->lines[0].messageTemplate,
            "Unable to set Gyroscope buffer. Only relevant if you are not using Normal gyroscope "
            "level.");
  EXPECT_EQ(run.logger->lines[0].error, "Port is closed");
}

TEST(SettingsImport, FramesThatTheirParsersRejectFailTheirSteps) {
  // A configuration frame cut short fails its step, though a stored record exists.
  V1Data document = Framed(FullCommandCollection());
  document.StandardSettings->at(0)->Data.resize(5);
  document.OldSettings = FullStoredSettings();
  std::string rejection;
  try {
    Parser().ParseConfiguration(Bytes{0x02, 0x63, 0x16, 0, 0}, Firmware(18));
  } catch (const InterlockReadException& e) {
    rejection = e.what();
  }
  ASSERT_FALSE(rejection.empty());
  {
    ImportRun run(18, Controlbox);
    const Result answer = run.Run(document);
    EXPECT_EQ(answer.StatusCode(), 400);
    EXPECT_EQ(answer.Json(), Json(rejection));
    EXPECT_TRUE(run.scope->calls.empty());
    ASSERT_EQ(run.logger->lines.size(), 1u);
    EXPECT_EQ(run.logger->lines[0].messageTemplate, "Unable to set Configuration buffer");
  }

  // A rejected gyroscope frame is only a warning; the conditions follow.
  document = Framed(FullCommandCollection());
  document.StandardSettings->at(3)->Data.resize(4);
  {
    ImportRun run(18, Controlbox);
    EXPECT_EQ(run.Run(document).StatusCode(), 200);
    EXPECT_EQ(run.scope->calls, (Calls{"SetConfigurationAsync", "SetAlternativesAsync",
                                       "SetConditionsAsync", "SetTimeAsync", "EndServiceAsync"}));
    ASSERT_EQ(run.logger->lines.size(), 1u);
    EXPECT_EQ(run.logger->lines[0].level, LogLevel::Warning);
    EXPECT_TRUE(
        run.logger->lines[0].messageTemplate.starts_with("Unable to set Gyroscope buffer."));
  }

  // A conditions frame cut short still fails its step.
  document = Framed(FullCommandCollection());
  document.StandardSettings->at(5)->Data.resize(3);
  {
    ImportRun run(10, Controlbox);
    EXPECT_EQ(run.Run(document).StatusCode(), 400);
    EXPECT_EQ(run.scope->calls.back(), "SetGyroscopeAsync");
    ASSERT_EQ(run.logger->lines.size(), 1u);
    EXPECT_EQ(run.logger->lines[0].messageTemplate, "Unable to set Conditions buffer");
  }
}

// The export leaves the conditions entry empty when it had no conditions: on
// an interlock that has conditions that is no frame at all, so the step has
// no source (and writes nothing) unless a stored record gives one.
TEST(SettingsImport, AnEmptyConditionsFrameCountsAsNone) {
  CommandCollection withoutConditions = FullCommandCollection();
  withoutConditions.SetConditionsCommand.reset();
  V1Data framedAndStored = Framed(withoutConditions);
  framedAndStored.OldSettings.emplace();
  framedAndStored.OldSettings->Conditions = FullStoredSettings().Conditions;
  for (const std::uint8_t minor : {9, 10, 13, 18}) {
    SCOPED_TRACE(::testing::Message() << "firmware 4." << int(minor));
    {
      ImportRun run(minor, Controlbox);
      EXPECT_EQ(run.Run(Framed(withoutConditions)).StatusCode(), 200);
      EXPECT_EQ(run.scope->calls, (Calls{"SetConfigurationAsync", "SetAlternativesAsync",
                                         "SetGyroscopeAsync", "SetTimeAsync", "EndServiceAsync"}));
      EXPECT_TRUE(run.logger->lines.empty());
    }
    {
      ImportRun run(minor, Controlbox);
      EXPECT_EQ(run.Run(framedAndStored).StatusCode(), 200);
      const auto& calls = run.scope->calls;
      EXPECT_EQ(std::count(calls.begin(), calls.end(), "SetConditionsAsync"), minor >= 10 ? 1 : 0);
      if (minor >= 10) {
        ASSERT_TRUE(run.scope->conditionsCommand);
        EXPECT_EQ(run.scope->conditionsCommand->TimeRetest, 41) << "from the stored record";
      }
    }
  }
}

// What the collection's conditions become on an interlock of 4.minor: the
// members its firmware lacks are left out.
SetConditionsCommand ConditionsFor(SetConditionsCommand command, std::uint8_t minor) {
  if (minor < 13) command.CalibrationLevel.reset();
  if (minor < 16) {
    command.TimeRetest2.reset();
    command.AllowedTimeBlock.reset();
    command.Gprs.reset();
  }
  if (minor < 18) {
    command.RetestRequiredAfterEngineIsTurnedOff.reset();
    command.NeedBreathTestDuringOverridePeriod.reset();
  }
  return command;
}

// The full collection with every value within the session's rules.
CommandCollection AcceptableCommandCollection() {
  CommandCollection collection = FullCommandCollection();
  collection.SetConfigurationCommand->StartPeriod = 30;
  collection.SetConfigurationCommand->RestartPeriod = 120;
  collection.SetAlternativesCommand->ServiceFix = 300;
  return collection;
}

// The session completes a command and then checks it against its rules
// before anything reaches the interlock.
template <typename Validator, typename Command>
void ExpectAccepted(const IKT450Scope& scope, std::optional<Command> command) {
  if (!command) return;
  const Validator validator(scope);
  try {
    validator.ValidateAndThrow(validator.GetTransformedCommand(*command));
  } catch (const ValidationException& e) {
    ADD_FAILURE() << e.what();
  }
}

void ExpectAcceptedBySession(const SettingsRecordingScope& scope) {
  ExpectAccepted<SetConfigurationCommandValidator>(scope, scope.configurationCommand);
  ExpectAccepted<SetAlternativesCommandValidator>(scope, scope.alternativesCommand);
  ExpectAccepted<SetGyroscopeCommandValidator>(scope, scope.gyroscopeCommand);
  ExpectAccepted<SetConditionsCommandValidator>(scope, scope.conditionsCommand);
  ExpectAccepted<EndServiceCommandValidator>(scope, scope.endServiceCommand);
}

// The export's own document imports on every firmware and unit, whichever
// optional command it was made without, and the session takes every command
// the import hands it.
TEST(SettingsImport, AnExportReimportsWithAnyOptionalCommandLeftOut) {
  struct Collection {
    const char* name;
    bool gyroscope;
    bool conditions;
  };
  const Collection collections[] = {{"full", true, true},
                                    {"without gyroscope", false, true},
                                    {"without conditions", true, false},
                                    {"without either", false, false}};
  for (const Collection& made : collections) {
    CommandCollection collection = AcceptableCommandCollection();
    if (!made.gyroscope) collection.SetGyroscopeCommand.reset();
    if (!made.conditions) collection.SetConditionsCommand.reset();
    for (const std::uint8_t minor : {4, 9, 10, 13, 16, 17, 18}) {
      for (const KT450Variant variant : {Controlbox, Handset}) {
        SCOPED_TRACE(::testing::Message() << made.name << ", firmware 4." << int(minor) << ", "
                                          << (variant == Controlbox ? "control box" : "handset"));
        ImportRun run(minor, variant);

        const Result answer = run.Run(Framed(collection));

        EXPECT_EQ(answer.StatusCode(), 200) << answer.Json().value_or("");
        const bool gyroscopeStep = variant == Controlbox;
        const bool conditionsStep = made.conditions && minor >= 10;
        Calls expected{"SetConfigurationAsync", "SetAlternativesAsync"};
        if (gyroscopeStep) expected.push_back("SetGyroscopeAsync");
        if (conditionsStep && minor >= 13 && minor < 18) expected.push_back("LoadConditionsAsync");
        if (conditionsStep) expected.push_back("SetConditionsAsync");
        expected.insert(expected.end(), {"SetTimeAsync", "EndServiceAsync"});
        EXPECT_EQ(run.scope->calls, expected);

        if (gyroscopeStep) {
          ASSERT_TRUE(run.scope->gyroscopeCommand);
          EXPECT_EQ(run.scope->gyroscopeCommand->Sensitivity,
                    made.gyroscope ? GyroscopeSensitivity::Hard : GyroscopeSensitivity::Normal);
        }
        if (conditionsStep) {
          EXPECT_EQ(run.scope->conditionsCommand,
                    ConditionsFor(*collection.SetConditionsCommand, minor));
        }
        for (const auto& line : run.logger->lines) {
          EXPECT_TRUE(line.level == LogLevel::Warning && !made.gyroscope && gyroscopeStep)
              << line.messageTemplate;
        }
        ExpectAcceptedBySession(*run.scope);
      }
    }
  }
}

// The export writes an absent flag of the conditions as 0xFF. Read back, it
// is absent: the session's own value is kept, not switched on.
TEST(SettingsImport, AbsentFlagsOfAnExportStayAbsent) {
  CommandCollection collection = FullCommandCollection();
  collection.SetConditionsCommand->AllowedTimeBlock.reset();
  collection.SetConditionsCommand->Gprs.reset();
  collection.SetConditionsCommand->RetestRequiredAfterEngineIsTurnedOff.reset();
  collection.SetConditionsCommand->NeedBreathTestDuringOverridePeriod.reset();
  for (const std::uint8_t minor : {16, 18}) {
    SCOPED_TRACE(::testing::Message() << "firmware 4." << int(minor));
    ImportRun run(minor, Handset);
    // What the interlock holds: every flag off.
    Conditions held = *FullStoredSettings().Conditions;
    held.AllowedTimeBlock = false;
    held.Gprs = false;
    held.RetestRequiredAfterEngineIsTurnedOff = false;
    held.NeedBreathTestDuringOverridePeriod = false;
    run.scope->conditions = held;

    ASSERT_EQ(run.Run(Framed(collection)).StatusCode(), 200);

    ASSERT_TRUE(run.scope->conditionsCommand);
    EXPECT_EQ(run.scope->conditionsCommand, ConditionsFor(*collection.SetConditionsCommand, minor));
    // The session reads its conditions first and fills the flags from them.
    const auto& calls = run.scope->calls;
    const auto load = std::find(calls.begin(), calls.end(), "LoadConditionsAsync");
    ASSERT_NE(load, calls.end());
    EXPECT_EQ(*(load + 1), "SetConditionsAsync");
    SetConditionsCommand written = *run.scope->conditionsCommand;
    SetConditionsCommandValidator(*run.scope).GetTransformedCommand(written);
    EXPECT_EQ(written.AllowedTimeBlock, false);
    EXPECT_EQ(written.Gprs, false);
    EXPECT_EQ(written.RetestRequiredAfterEngineIsTurnedOff,
              minor >= 18 ? std::optional<bool>(false) : std::nullopt);
    EXPECT_EQ(written.NeedBreathTestDuringOverridePeriod,
              minor >= 18 ? std::optional<bool>(false) : std::nullopt);
  }

  // A stored record's flag still wins over the frame's absent one.
  V1Data document = Framed(collection);
  document.OldSettings.emplace();
  Conditions stored = *FullStoredSettings().Conditions;
  stored.AllowedTimeBlock = false;
  stored.Gprs = true;
  stored.RetestRequiredAfterEngineIsTurnedOff = false;
  stored.NeedBreathTestDuringOverridePeriod = true;
  document.OldSettings->Conditions = stored;
  ImportRun run(18, Handset);
  ASSERT_EQ(run.Run(document).StatusCode(), 200);
  ASSERT_TRUE(run.scope->conditionsCommand);
  EXPECT_EQ(run.scope->conditionsCommand->AllowedTimeBlock, false);
  EXPECT_EQ(run.scope->conditionsCommand->Gprs, true);
  EXPECT_EQ(run.scope->conditionsCommand->RetestRequiredAfterEngineIsTurnedOff, false);
  EXPECT_EQ(run.scope->conditionsCommand->NeedBreathTestDuringOverridePeriod, true);
}

TEST(SettingsImport, WithoutGyroscopeSettingsAControlBoxGetsNormalSensitivity) {
  CommandCollection withoutGyroscope = FullCommandCollection();
  withoutGyroscope.SetGyroscopeCommand.reset();
  V1Data framedAndStored = Framed(withoutGyroscope);
  framedAndStored.OldSettings = FullStoredSettings();
  const char* warning =
      "Standard settings does not contain any gyroscope settings, using Normal gyro sensitivity.";

  struct Case {
    const char* name;
    KT450Variant variant;
    V1Data document;
    std::optional<GyroscopeSensitivity> sensitivity;
    bool warned;
  };
  const Case cases[] = {
      {"empty frame, nothing stored", Controlbox, Framed(withoutGyroscope),
       GyroscopeSensitivity::Normal, true},
      {"empty frame, a stored record", Controlbox, framedAndStored, GyroscopeSensitivity::Soft,
       false},
      {"a handset has no gyroscope", Handset, Framed(withoutGyroscope), std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ImportRun run(18, c.variant);
    EXPECT_EQ(run.Run(c.document).StatusCode(), 200);
    EXPECT_EQ(run.scope->gyroscopeCommand ? run.scope->gyroscopeCommand->Sensitivity : std::nullopt,
              c.sensitivity);
    EXPECT_EQ(run.Logged(warning), c.warned);
    if (c.warned) {
      EXPECT_EQ(run.logger->lines[0].level, LogLevel::Warning);
    }
  }
}

TEST(SettingsImport, AnswersOrRaisesBeforeAnyStep) {
  V1Data fiveFrames = Framed(FullCommandCollection());
  fiveFrames.StandardSettings->pop_back();
  V1Data nullClock = Framed(FullCommandCollection());
  nullClock.StandardSettings->at(4).reset();

  struct Case {
    const char* name;
    bool session;
    V1Data document;
    std::optional<std::string> answer;  // none: raised with `raised`
    const char* raised;
  };
  const Case cases[] = {
      {"no session", false, Stored(FullStoredSettings()), "No scope exist", nullptr},
      {"an empty document", true, V1Data{}, "Supply atleast old or standard settings", nullptr},
      {"five frames", true, fiveFrames, std::nullopt, "Standard settings hold fewer than 6 frames"},
      {"a null frame", true, nullClock, std::nullopt, "Frame 4 of the standard settings is null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ImportRun run(18, Controlbox);
    if (!c.session) run.store.Replace(nullptr);
    if (c.answer) {
      const Result answer = run.Run(c.document);
      EXPECT_EQ(answer.StatusCode(), 400);
      EXPECT_EQ(answer.Json(), Json(*c.answer));
    } else {
      try {
        run.Run(c.document);
        ADD_FAILURE() << "no error";
      } catch (const InvalidOperationException& e) {
        EXPECT_STREQ(e.what(), c.raised);
      }
    }
    EXPECT_TRUE(run.scope->calls.empty());
    EXPECT_TRUE(run.hub.Messages().empty());
    EXPECT_TRUE(run.logger->lines.empty());
  }
}

TEST(SettingsImport, AStepWithoutASourceFails) {
  struct Case {
    std::function<void(Settings&)> change;
    const char* message;
    const char* lastCall;  // nullptr: nothing was called
  };
  const Case cases[] = {
      {[](Settings& s) { s.Configuration.reset(); },
       "Neither old nor standard settings contain Configuration", nullptr},
      {[](Settings& s) { s.Alternatives.reset(); },
       "Neither old nor standard settings contain Alternatives", "SetConfigurationAsync"},
      {[](Settings& s) { s.LastService.reset(); },
       "Neither old nor standard settings contain LastService", "SetTimeAsync"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    Settings settings = FullStoredSettings();
    c.change(settings);
    ImportRun run(18, Controlbox);
    const Result answer = run.Run(Stored(settings));
    EXPECT_EQ(answer.StatusCode(), 400);
    EXPECT_EQ(answer.Json(), Json(c.message));
    if (c.lastCall)
      EXPECT_EQ(run.scope->calls.back(), c.lastCall);
    else
      EXPECT_TRUE(run.scope->calls.empty());
  }
}

TEST(SettingsImport, AStepNeedsAStoredSession) {
  ScopeStore store;
  RecordingHubClients hub;
  boost::asio::io_context io;
  try {
    kt450::testing::RunFor(io, ApplyTime(store, hub, DateTime::Now(), CancellationToken::None()),
                           std::chrono::seconds(10));
    ADD_FAILURE() << "no error";
  } catch (const InvalidOperationException& e) {
    EXPECT_STREQ(e.what(), "No scope available");
  }
  EXPECT_TRUE(hub.Messages().empty());
}

}  // namespace
}  // namespace kt450::service::testing
