// The export of setting commands into the six raw settings frames.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "contract/json_contract.hpp"
#include "model/errors.hpp"
#include "model/parser.hpp"
#include "service/app/settings_export.hpp"
#include "settings_fixtures.hpp"
#include "tests/model/print_to.hpp"

namespace kt450::service::testing {
namespace {

Bytes AsReply(const TypeData& entry, std::uint8_t identifier) {
  Bytes frame(entry.Data.begin(), entry.Data.end());
  frame[1] = identifier;
  return frame;
}

FirmwareVersion Firmware418() {
  FirmwareVersion version;
  version.VersionMajor = 4;
  version.VersionMinor = 18;
  return version;
}

TEST(SettingsExport, FramesCarryEveryCommandValueInTheInterlocksOwnLayout) {
  const CommandCollection collection = FullCommandCollection();
  const DateTime now = DateTime::Create(2024, 6, 7, 8, 9, 10);
  const auto frames = GetV1Frames(collection, now);

  ASSERT_EQ(frames.size(), 6u);
  const int identifiers[] = {0x55, 0x56, 0x5B, 0x5C, 0x5A, 0xD0};
  for (std::size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(frames[i].Type, "Buffer");
    ASSERT_GE(frames[i].Data.size(), 2u);
    EXPECT_EQ(frames[i].Data[0], 0x02);
    EXPECT_EQ(frames[i].Data[1], identifiers[i]);
  }

  // Read back as the import does, each with the identifier of its read reply.
  const Parser parser;
  const auto& c = *collection.SetConfigurationCommand;
  const Configuration configuration =
      parser.ParseConfiguration(AsReply(frames[0], 0x63), Firmware418());
  EXPECT_EQ(configuration.DataStorage, c.DataStorage);
  EXPECT_EQ(configuration.Retest1, c.Retest1);
  EXPECT_EQ(configuration.SecondBlockingTime, c.SecondBlockingTime);
  EXPECT_EQ(configuration.EarlyServiceRecall, c.EarlyServiceRecall);
  EXPECT_EQ(configuration.StartPeriod, c.StartPeriod);
  EXPECT_EQ(configuration.RestartPeriod, c.RestartPeriod);
  EXPECT_EQ(configuration.Circumvention, c.Circumvention);
  EXPECT_EQ(configuration.EarlyServiceReset, c.EarlyServiceReset);
  EXPECT_EQ(configuration.OEMVersion, c.OEMVersion);
  EXPECT_EQ(configuration.CorvaneOption, c.CorvaneOption);

  const auto& e = *collection.EndServiceCommand;
  const Service service = parser.ParseService(AsReply(frames[1], 0x64));
  EXPECT_EQ(service.Pincode, e.Pincode);
  EXPECT_EQ(service.OverridePincodeTime, e.OverridePincodeTime);
  EXPECT_EQ(service.OverridePincodeActive, e.OverridePincodeActive);
  EXPECT_EQ(service.EnginePincode, e.EnginePincode);
  EXPECT_EQ(service.EnginePincodeActive, e.EnginePincodeActive);
  EXPECT_EQ(service.ServiceTime, e.ServiceTime);
  EXPECT_EQ(frames[1].Data[8], static_cast<int>(ServiceVariant::ExtraSerice));

  const auto& a = *collection.SetAlternativesCommand;
  const Alternatives alternatives = parser.ParseAlternatives(AsReply(frames[2], 0x62));
  EXPECT_EQ(alternatives.TestUnit, a.TestUnit);
  EXPECT_EQ(alternatives.TestMode, a.TestMode);
  EXPECT_EQ(alternatives.AlarmDensity, a.AlarmDensity);
  EXPECT_EQ(alternatives.BlowAmount, a.BlowAmount);
  EXPECT_EQ(alternatives.ServiceFix, a.ServiceFix);

  EXPECT_EQ(frames[3].Data, (std::vector<std::int32_t>{0x02, 0x5C, 0x05, 3, 200, 0, 20, 5,
                                                       frames[3].Data[8], frames[3].Data[9]}));

  EXPECT_EQ(std::vector<std::int32_t>(frames[4].Data.begin() + 3, frames[4].Data.begin() + 9),
            (std::vector<std::int32_t>{24, 6, 7, 8, 9, 10}));

  const auto& k = *collection.SetConditionsCommand;
  const Conditions conditions = parser.ParseConditions(AsReply(frames[5], 0xE0), Firmware418());
  EXPECT_EQ(conditions.Mode, k.Mode);
  EXPECT_EQ(conditions.TimeRetest, k.TimeRetest);
  EXPECT_EQ(conditions.StartFail, k.StartFail);
  EXPECT_EQ(conditions.CalibrationLevel, k.CalibrationLevel);
  EXPECT_EQ(conditions.TimeRetest2, k.TimeRetest2);
  EXPECT_EQ(conditions.AllowedTimeBlock, k.AllowedTimeBlock);
  EXPECT_EQ(conditions.Gprs, k.Gprs);
  EXPECT_EQ(conditions.RetestRequiredAfterEngineIsTurnedOff,
            k.RetestRequiredAfterEngineIsTurnedOff);
  EXPECT_EQ(conditions.NeedBreathTestDuringOverridePeriod, k.NeedBreathTestDuringOverridePeriod);
}

TEST(SettingsExport, AbsentGyroscopeAndConditionsLeaveTheirEntriesEmpty) {
  CommandCollection collection = FullCommandCollection();
  collection.SetGyroscopeCommand.reset();
  collection.SetConditionsCommand.reset();

  const Result answer = V1Export(collection);

  EXPECT_EQ(answer.StatusCode(), 200);
  ASSERT_TRUE(answer.Json());
  const auto frames = ReadJson<std::vector<TypeData>>(*answer.Json(), JsonChannel::Http());
  ASSERT_EQ(frames.size(), 6u);
  for (std::size_t i : {0u, 1u, 2u, 4u}) EXPECT_FALSE(frames[i].Data.empty()) << i;
  EXPECT_NE(answer.Json()->find(R"({"type":"Buffer","data":[]},{"type":"Buffer","data":[2,90,6,)"),
            std::string::npos)
      << *answer.Json();
  EXPECT_TRUE(answer.Json()->ends_with(R"(,{"type":"Buffer","data":[]}])")) << *answer.Json();
}

TEST(SettingsExport, TakesTheClockAtTheMomentOfTheExport) {
  const DateTime before = DateTime::Now();
  const Result answer = V1Export(FullCommandCollection());
  const DateTime after = DateTime::Now();

  const auto frames = ReadJson<std::vector<TypeData>>(*answer.Json(), JsonChannel::Http());
  const auto& d = frames[4].Data;
  const DateTime written = DateTime::Create(2000 + d[3], d[4], d[5], d[6], d[7], d[8]);
  EXPECT_LE(before.Add(-DateTime::TickDuration(before.FractionTicks())), written);
  EXPECT_LE(written, after);
}

TEST(SettingsExport, FailsOnTheFirstCommandOrMemberThatAFrameNeeds) {
  struct Case {
    const char* name;
    std::function<void(CommandCollection&)> change;
    const char* message;  // nullptr: the export succeeds
  };
  const Case cases[] = {
      {"no configuration", [](auto& c) { c.SetConfigurationCommand.reset(); },
       "CommandCollection.SetConfigurationCommand must have a value"},
      {"no end of service", [](auto& c) { c.EndServiceCommand.reset(); },
       "CommandCollection.EndServiceCommand must have a value"},
      {"no options", [](auto& c) { c.SetAlternativesCommand.reset(); },
       "CommandCollection.SetAlternativesCommand must have a value"},
      {"first missing member named",
       [](auto& c) {
         c.SetConfigurationCommand->Retest2.reset();
         c.SetConfigurationCommand->CorvaneOption.reset();
       },
       "SetConfigurationCommand.Retest2 must have a value"},
      {"reset flag", [](auto& c) { c.SetConfigurationCommand->EarlyServiceReset.reset(); },
       "SetConfigurationCommand.EarlyServiceReset must have a value"},
      {"recall may be absent",
       [](auto& c) { c.SetConfigurationCommand->EarlyServiceRecall.reset(); }, nullptr},
      {"engine pin", [](auto& c) { c.EndServiceCommand->EnginePincode.reset(); },
       "EndServiceCommand.EnginePincode must have a value"},
      {"engine pin flag may be absent",
       [](auto& c) { c.EndServiceCommand->EnginePincodeActive.reset(); }, nullptr},
      {"variant", [](auto& c) { c.EndServiceCommand->Variant.reset(); },
       "EndServiceCommand.Variant must have a value"},
      {"service fix", [](auto& c) { c.SetAlternativesCommand->ServiceFix.reset(); },
       "SetAlternativesCommand.ServiceFix must have a value"},
      {"sensitivity", [](auto& c) { c.SetGyroscopeCommand->Sensitivity.reset(); },
       "SetGyroscopeCommand.Sensitivity must have a value"},
      {"start fail", [](auto& c) { c.SetConditionsCommand->StartFail.reset(); },
       "SetConditionsCommand.StartFail must have a value"},
      {"newer conditions may be absent",
       [](auto& c) {
         c.SetConditionsCommand->CalibrationLevel.reset();
         c.SetConditionsCommand->NeedBreathTestDuringOverridePeriod.reset();
       },
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CommandCollection collection = FullCommandCollection();
    c.change(collection);
    if (!c.message) {
      EXPECT_EQ(GetV1Frames(collection, DateTime::Now()).size(), 6u);
      continue;
    }
    try {
      GetV1Frames(collection, DateTime::Now());
      ADD_FAILURE() << "no error";
    } catch (const InvalidOperationException& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(SettingsExport, AbsentOptionalMembersAreWrittenAsTheBuildersWriteThem) {
  CommandCollection collection = FullCommandCollection();
  collection.SetConfigurationCommand->EarlyServiceRecall.reset();
  collection.SetConditionsCommand->CalibrationLevel.reset();
  collection.SetConditionsCommand->TimeRetest2.reset();
  const auto frames = GetV1Frames(collection, DateTime::Now());
  EXPECT_EQ(frames[0].Data[10], 0);     // as false
  EXPECT_EQ(frames[5].Data[10], 0xFF);  // absent
  EXPECT_EQ(frames[5].Data[11], 0xFF);
}

}  // namespace
}  // namespace kt450::service::testing
