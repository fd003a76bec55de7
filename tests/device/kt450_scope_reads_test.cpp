// The cached reads: their exchanges, step texts, cache and gates.

#include <gtest/gtest.h>

#include <functional>

#include "tests/device/session_fixture.hpp"

namespace kt450::fake {
namespace {

using namespace std::chrono_literals;

// The parser the session is expected to use, as the oracle for what it caches.
const Parser parser;

const FirmwareVersion Firmware418{4, 18, {}, 0};

struct ReadCase {
  const char* name;
  std::function<Awaitable<void>(KT450Scope&, StepProgress)> load;
  Bytes request;
  std::int32_t minimumLength;
  Bytes reply;
  std::vector<std::string> steps;
  std::vector<std::string> stepsWhenCached;
  // The cached record and the record the reply holds, both printed.
  std::function<std::string(const KT450Scope&)> cached;
  std::function<std::string(const Bytes&)> expected;
};

class CachedReadTest : public SessionFixture, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(CachedReadTest, ReadsOnceAndThenAnswersFromTheCache) {
  const ReadCase& c = GetParam();
  const auto scope = Open(Unit(KT450Variant::Controlbox, 4, 18), kt450::Model::OLED);
  line_->Answer(c.reply);

  Run(c.load(*scope, Steps()));

  EXPECT_EQ(line_->transcript,
            (std::vector<Call>{Write(c.request, 2000ms), ReadCrc(c.minimumLength, 3000ms)}));
  EXPECT_EQ(steps_, c.steps);
  EXPECT_EQ(c.cached(*scope), c.expected(c.reply));
  EXPECT_NE(c.cached(*scope), "");
  EXPECT_TRUE(logger_->lines.empty());

  Forget();
  Run(c.load(*scope, Steps()));
  EXPECT_TRUE(line_->transcript.empty());
  EXPECT_EQ(steps_, c.stepsWhenCached);
  EXPECT_EQ(c.cached(*scope), c.expected(c.reply));
}

INSTANTIATE_TEST_SUITE_P(
    Records, CachedReadTest,
    ::testing::Values(
        ReadCase{
            "Configuration",
            [](KT450Scope& s, StepProgress p) { return s.LoadConfigurationAsync(p, {}); },
            frames::GetConfiguration,
            22,
            sim::MakeFrame(0x63, sim::EncodePayload(sim::Configuration{1, 10, 20, 5, 15, 7, 9, 1,
                                                                       300, 45})),
            {"LoadingConfiguration", "ConfigurationLoaded"},
            {},
            [](const KT450Scope& s) { return ToString(s.Configuration()); },
            [](const Bytes& r) { return ToString(parser.ParseConfiguration(r, Firmware418)); }},
        ReadCase{"Conditions",
                 [](KT450Scope& s, StepProgress p) { return s.LoadConditionsAsync(p, {}); },
                 frames::GetConditions,
                 43,
                 sim::MakeFrame(0xE0, sim::EncodePayload(sim::Conditions{1, 20, 3, 4, 5, 6, 7, 1,
                                                                         30, 1, 0, 1, 1})),
                 {"LoadingConditions", "ConditionsLoaded"},
                 {"LoadingConditions"},
                 [](const KT450Scope& s) { return ToString(s.Conditions()); },
                 [](const Bytes& r) { return ToString(parser.ParseConditions(r, Firmware418)); }},
        ReadCase{"Options",
                 [](KT450Scope& s, StepProgress p) { return s.LoadAlternativesAsync(p, {}); },
                 frames::GetOptions,
                 13,
                 sim::MakeFrame(0x62, sim::EncodePayload(sim::Options{})),
                 {"LoadingOptions", "OptionsLoaded"},
                 {},
                 [](const KT450Scope& s) { return ToString(s.Alternatives()); },
                 [](const Bytes& r) { return ToString(parser.ParseAlternatives(r)); }},
        ReadCase{"Gyroscope",
                 [](KT450Scope& s, StepProgress p) { return s.LoadGyroscopeAsync(p, {}); },
                 frames::GetGyroscope,
                 8,
                 sim::MakeFrame(0x67, sim::EncodePayload(sim::Gyroscope{3})),
                 {"LoadingGyroscope", "GyroscopeLoaded"},
                 {},
                 [](const KT450Scope& s) { return ToString(s.Gyroscope()); },
                 [](const Bytes& r) { return ToString(parser.ParseGyroscope(r)); }},
        ReadCase{"LastService",
                 [](KT450Scope& s, StepProgress p) { return s.LoadLastServiceAsync(p, {}); },
                 frames::GetLastService,
                 18,
                 sim::MakeFrame(0x64, sim::EncodePayload(sim::Service{}, true)),
                 {"LoadingLastService", "LastServiceLoaded"},
                 {},
                 [](const KT450Scope& s) { return ToString(s.LastService()); },
                 [](const Bytes& r) { return ToString(parser.ParseService(r)); }},
        ReadCase{
            "LanguageVersion",
            [](KT450Scope& s, StepProgress p) { return s.LoadLanguagePackVersionAsync(p, {}); },
            frames::GetLanguageVersion,
            5,
            sim::MakeFrame(0xD3, sim::EncodePayload(sim::LanguageVersion{0x02, 0x13})),
            {"CheckLanguagePack"},
            {"CheckLanguagePack"},
            [](const KT450Scope& s) { return ToString(s.LanguageVersion()); },
            [](const Bytes& r) { return ToString(Parser::ParseLanguagePackVersion(r)); }}),
    [](const auto& info) { return info.param.name; });

// The reads whose record depends on the firmware parse with the session's.
TEST_F(SessionFixture, FirmwareDependentRecordsAreReadWithTheSessionsFirmware) {
  sim::Configuration configuration;
  configuration.earlyServiceRecall = 1;
  const auto configurationReply = sim::MakeFrame(0x63, sim::EncodePayload(configuration));
  const auto conditionsReply = sim::MakeFrame(0xE0, sim::EncodePayload(sim::Conditions{}));
  for (const std::uint8_t minor : {9, 10, 13, 16, 18}) {
    SCOPED_TRACE(minor);
    const auto scope = Open(Unit(KT450Variant::Controlbox, 4, minor));
    line_->Answer(configurationReply);
    Run(scope->LoadConfigurationAsync(Steps(), {}));
    const FirmwareVersion firmware = FirmwareOf(Unit(KT450Variant::Controlbox, 4, minor));
    EXPECT_EQ(scope->Configuration(), parser.ParseConfiguration(configurationReply, firmware));
    EXPECT_EQ(scope->Configuration()->EarlyServiceRecall.has_value(), minor >= 10);
    if (minor >= 10) {
      line_->Answer(conditionsReply);
      Run(scope->LoadConditionsAsync(Steps(), {}));
      EXPECT_EQ(scope->Conditions(), parser.ParseConditions(conditionsReply, firmware));
    }
  }
}

TEST_F(SessionFixture, GatedReadsFailBeforeSendingAnything) {
  struct Case {
    KT450Variant unit;
    std::uint8_t minor;
    kt450::Model model;
    std::function<Awaitable<void>(KT450Scope&, StepProgress)> load;
    std::string step;
    std::string failure;
  };
  const auto conditions = [](KT450Scope& s, StepProgress p) {
    return s.LoadConditionsAsync(std::move(p), {});
  };
  const auto gyroscope = [](KT450Scope& s, StepProgress p) {
    return s.LoadGyroscopeAsync(std::move(p), {});
  };
  const auto language = [](KT450Scope& s, StepProgress p) {
    return s.LoadLanguagePackVersionAsync(std::move(p), {});
  };
  const std::string notSupported = "kt450::NotSupportedException: ";
  const std::vector<Case> cases{
      {KT450Variant::Controlbox, 9, kt450::Model::FND, conditions, "LoadingConditions",
       notSupported + "Version must be 4.10 or higher to use this feature"},
      {KT450Variant::Handset, 18, kt450::Model::OLED, gyroscope, "LoadingGyroscope",
       notSupported + "Only controlboxes allow loading the gyroscope"},
      {KT450Variant::None, 18, kt450::Model::FND, gyroscope, "LoadingGyroscope",
       notSupported + "Only controlboxes allow loading the gyroscope"},
      // The firmware gate comes first.
      {KT450Variant::Handset, 13, kt450::Model::FND, language, "CheckLanguagePack",
       notSupported + "LanguagePack is only available in 4.14 and later"},
      {KT450Variant::Handset, 13, kt450::Model::OLED, language, "CheckLanguagePack",
       notSupported + "LanguagePack is only available in 4.14 and later"},
      {KT450Variant::Handset, 14, kt450::Model::FND, language, "CheckLanguagePack",
       notSupported + "LanguagePack is only available for OLED devices"},
      {KT450Variant::Handset, 14, kt450::Model::Unknown, language, "CheckLanguagePack",
       notSupported + "LanguagePack is only available for OLED devices"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failure + " " + ToString(c.unit) + " 4." + std::to_string(c.minor));
    Forget();
    const auto scope = Open(Unit(c.unit, 4, c.minor), c.model);
    EXPECT_EQ(Failure(c.load(*scope, Steps())), c.failure);
    EXPECT_EQ(steps_, std::vector<std::string>{c.step});
    EXPECT_TRUE(line_->transcript.empty());
    EXPECT_FALSE(scope->Conditions() || scope->Gyroscope() || scope->LanguageVersion());
  }
}

TEST_F(SessionFixture, ARecordAlreadyCachedIsReturnedWithoutTheGate) {
  // Conditions read on 4.10, then the interlock reboots into 4.9.
  const sim::Identity before = Unit(KT450Variant::Controlbox, 4, 10);
  const sim::Identity after = Unit(KT450Variant::Controlbox, 4, 9);
  const auto scope = Open(before);
  line_->Answer(sim::MakeFrame(0xE0, sim::EncodePayload(sim::Conditions{})))
      .Answer(DetailsReply(after))
      .Answer(InfoReply(after));
  Run(scope->LoadConditionsAsync(Steps(), {}));
  Run(scope->RebootAsync({}));
  ASSERT_EQ(scope->FirmwareVersion().VersionMinor, 9);
  Forget();

  EXPECT_EQ(Failure(scope->LoadConditionsAsync(Steps(), {})), "");
  EXPECT_EQ(steps_, std::vector<std::string>{"LoadingConditions"});
  EXPECT_TRUE(line_->transcript.empty());
}

TEST_F(SessionFixture, AFailedReadLeavesTheRecordAbsentAndIsTriedAgainNextTime) {
  const auto scope = Open(Unit(KT450Variant::Controlbox, 4, 18));
  const auto reply = sim::MakeFrame(0x63, sim::EncodePayload(sim::Configuration{}));
  line_->Answer(Reply::Silence())
      .Answer(sim::MakeFrame(0x62, sim::EncodePayload(sim::Options{})))
      .Answer(reply);

  EXPECT_EQ(Failure(scope->LoadConfigurationAsync(Steps(), {})),
            "kt450::TaskCanceledException: A task was canceled.");
  EXPECT_FALSE(scope->Configuration());
  EXPECT_EQ(Failure(scope->LoadConfigurationAsync(Steps(), {})),
            "kt450::InterlockReadException: Wrong buffer length for ParseConfiguration, "
            "expected: 24, actual: 15");
  EXPECT_FALSE(scope->Configuration());
  EXPECT_EQ(Failure(scope->LoadConfigurationAsync(Steps(), {})), "");
  EXPECT_EQ(scope->Configuration(), parser.ParseConfiguration(reply, Firmware418));

  EXPECT_EQ(steps_, (std::vector<std::string>{"LoadingConfiguration", "LoadingConfiguration",
                                              "LoadingConfiguration", "ConfigurationLoaded"}));
  EXPECT_EQ(line_->Exchanges().size(), 6u);
}

TEST_F(SessionFixture, DiagnosticsAreReadAfreshOnEveryCallAndReportNoSteps) {
  const auto scope = Open(Unit(KT450Variant::Controlbox, 4, 18));
  sim::Diagnostics first;
  first.memoryUsage = 10;
  sim::Diagnostics second;
  second.memoryUsage = 20;
  const auto secondReply = sim::MakeFrame(0x68, sim::EncodePayload(second, 1));
  line_->Answer(sim::MakeFrame(0x68, sim::EncodePayload(first, 1))).Answer(secondReply);

  Run(scope->LoadDiagnosticsAsync({true, true}, Steps(), {}));
  Run(scope->LoadDiagnosticsAsync({false, false}, Steps(), {}));

  EXPECT_EQ(
      line_->transcript,
      (std::vector<Call>{
          Write({0x02, 0x5E, 0x03, 0x01, 0x01, 0x01, 0xE0, 0x39}, 2000ms), ReadCrc(27, 3000ms),
          Write({0x02, 0x5E, 0x03, 0x01, 0x00, 0x00, 0xB0, 0xF9}, 2000ms), ReadCrc(27, 3000ms)}));
  EXPECT_EQ(scope->Diagnostics(), parser.ParseDiagnostics(secondReply));
  EXPECT_EQ(scope->Diagnostics()->MemoryUsage, 20);
  EXPECT_TRUE(steps_.empty());
}

}  // namespace
}  // namespace kt450::fake
