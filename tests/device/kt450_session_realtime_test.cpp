// Sessions opened through the factory on the simulated interlock, in real
// time: what only real I/O shows (the reboot's quiet wait, the ping while the
// interlock is busy after a write, what the interlock keeps of a write, the
// length of a disposal).

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "device/kt450_scope.hpp"
#include "model/errors.hpp"
#include "model/parser.hpp"
#include "sim/simulator.hpp"
#include "sim/wire_frames.hpp"
#include "tests/device/realtime_fixture.hpp"

namespace kt450 {
namespace {

using namespace std::chrono_literals;
using testing::Since;

class RealTimeSession : public RealTimeFixture {
 protected:
  void Start(const sim::Identity& identity) {
    sim::Config config;
    config.identity = identity;
    RealTimeFixture::Start(config);
  }

  StepProgress Ignore() {
    return [](std::string_view) {};
  }
  DateTimeProgress IgnoreDated() {
    return [](std::string_view, std::optional<DateTime>) {};
  }

  // What the simulator answers to a read, parsed as the session parses it.
  template <typename Record>
  Record Expected(std::uint8_t identifier, const Bytes& payload,
                  Record (Parser::*parse)(ByteSpan) const) const {
    return (Parser().*parse)(sim::MakeFrame(identifier, payload));
  }
};

sim::Identity Identity(std::uint8_t unit, std::uint8_t minor, std::uint8_t model) {
  sim::Identity identity;
  identity.unit = unit;
  identity.firmwareMinor = minor;
  identity.model = model;
  identity.handsetSerial = "HS246810";
  identity.controlboxSerial = "CB135791";
  return identity;
}

struct IdentityCase {
  const char* name;
  std::uint8_t unit;
  std::uint8_t minor;
  std::uint8_t model;  // what a handset answers when asked
  kt450::Model expected;
};

class RealTimeIdentity : public RealTimeSession,
                         public ::testing::WithParamInterface<IdentityCase> {};

TEST_P(RealTimeIdentity, ConnectReadsTheIdentityAndTheRecordsTheUnitHas) {
  const IdentityCase& c = GetParam();
  Start(Identity(c.unit, c.minor, c.model));
  const auto scope = Connect();
  ASSERT_NE(scope, nullptr);

  EXPECT_EQ(steps_, (std::vector<std::string>{"SearchingForInterlockOn " + simulator_->PortPath(),
                                              "InterlockFound " + simulator_->PortPath()}));
  EXPECT_EQ(scope->Model(), c.expected);
  EXPECT_EQ(scope->Details(), (Details{"HS246810", "CB135791", static_cast<KT450Variant>(c.unit),
                                       ProgramVariant::Offender, Change::None}));
  EXPECT_EQ(scope->FirmwareVersion().VersionMajor, 4);
  EXPECT_EQ(scope->FirmwareVersion().VersionMinor, c.minor);

  const sim::Config stored = simulator_->Snapshot();
  Run(scope->LoadAlternativesAsync(Ignore(), {}));
  EXPECT_EQ(scope->Alternatives(),
            Expected(0x62, sim::EncodePayload(stored.options), &Parser::ParseAlternatives));
  Run(scope->LoadLastServiceAsync(Ignore(), {}));
  EXPECT_EQ(scope->LastService(),
            Expected(0x64, sim::EncodePayload(stored.lastService, true), &Parser::ParseService));
  Run(scope->LoadDiagnosticsAsync({}, Ignore(), {}));
  EXPECT_EQ(scope->Diagnostics(), Expected(0x68, sim::EncodePayload(stored.diagnostics, c.unit),
                                           &Parser::ParseDiagnostics));
  if (c.unit == sim::kControlbox) {
    Run(scope->LoadGyroscopeAsync(Ignore(), {}));
    EXPECT_EQ(scope->Gyroscope(),
              Expected(0x67, sim::EncodePayload(stored.gyroscope), &Parser::ParseGyroscope));
  }
  if (c.minor >= 10) {
    Run(scope->LoadConditionsAsync(Ignore(), {}));
    EXPECT_EQ(scope->Conditions(),
              Parser().ParseConditions(sim::MakeFrame(0xE0, sim::EncodePayload(stored.conditions)),
                                       scope->FirmwareVersion()));
  }
  if (c.expected == kt450::Model::OLED && c.minor >= 14) {
    Run(scope->LoadLanguagePackVersionAsync(Ignore(), {}));
    EXPECT_EQ(scope->LanguageVersion(), Parser::ParseLanguagePackVersion(sim::MakeFrame(
                                            0xD3, sim::EncodePayload(stored.languageVersion))));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Units, RealTimeIdentity,
    ::testing::Values(
        IdentityCase{"Controlbox418", sim::kControlbox, 18, sim::kModelOled, kt450::Model::FND},
        IdentityCase{"Controlbox409", sim::kControlbox, 9, sim::kModelFnd, kt450::Model::FND},
        IdentityCase{"Handset410", sim::kHandset, 10, sim::kModelOled, kt450::Model::Unknown},
        IdentityCase{"HandsetOled411", sim::kHandset, 11, sim::kModelOled, kt450::Model::OLED},
        IdentityCase{"HandsetOled414", sim::kHandset, 14, sim::kModelOled, kt450::Model::OLED},
        IdentityCase{"HandsetFnd418", sim::kHandset, 18, sim::kModelFnd, kt450::Model::FND}),
    [](const auto& info) { return info.param.name; });

struct RebootCase {
  const char* name;
  std::uint8_t unit;
  std::chrono::milliseconds quietTime;
};

class RealTimeReboot : public RealTimeSession, public ::testing::WithParamInterface<RebootCase> {};

TEST_P(RealTimeReboot, WaitsForTheQuietLineAndReadsTheNewIdentity) {
  const RebootCase& c = GetParam();
  Start(Identity(c.unit, 11, sim::kModelOled));
  const auto scope = Connect();
  ASSERT_NE(scope, nullptr);
  simulator_->Change([](sim::Config& config) {
    config.identity.firmwareMinor = 16;
    config.identity.controlboxSerial = "CB000042";
  });

  const auto start = testing::Clock::now();
  Run(scope->RebootAsync({}));

  EXPECT_GE(Since(start), 2000ms + c.quietTime);
  EXPECT_EQ(scope->FirmwareVersion().VersionMinor, 16);
  EXPECT_EQ(scope->Details().ControlboxSerialNumber, "CB000042");
  EXPECT_EQ(scope->Model(), c.unit == sim::kHandset ? kt450::Model::OLED : kt450::Model::FND);
  const Bytes rebootFrame{0x02, 0x84, 0x00, 0x00, 0xB3};
  EXPECT_TRUE(simulator_->WaitForReceived(rebootFrame, 0ms));
  for (const auto& line : logger_->lines) {
    EXPECT_NE(line.messageTemplate, "Unable to send reboot signal") << line.error;
  }
}

INSTANTIATE_TEST_SUITE_P(Units, RealTimeReboot,
                         ::testing::Values(RebootCase{"Handset", sim::kHandset, 2000ms},
                                           RebootCase{"Controlbox", sim::kControlbox, 4000ms}),
                         [](const auto& info) { return info.param.name; });

TEST_F(RealTimeSession, WhatIsWrittenIsWhatTheInterlockReadsBack) {
  Start(Identity(sim::kControlbox, 18, sim::kModelFnd));
  const auto scope = Connect();
  ASSERT_NE(scope, nullptr);

  Run(scope->SetConditionsAsync(
      {Mode::CANLIN, 20, 3, 4, 5, 6, 7, CalibrationLevel::BAC003, 30, true, false, true, false},
      Ignore(), {}));
  Run(scope->SetAlternativesAsync(
      {TestUnit::MilligramsLiter, TestMode::PassOrFail, 25, BlowAmount::L115, 300}, Ignore(), {}));
  Run(scope->SetGyroscopeAsync({GyroscopeSensitivity::Hard}, Ignore(), {}));
  Run(scope->EndServiceAsync({1234, 120, true, 56, true, DateTime::Create(2024, 5, 1, 10, 20, 30),
                              ServiceVariant::Service},
                             IgnoreDated(), {}));
  // After the end of service, which would mark a cached configuration as reset.
  Run(scope->SetConfigurationAsync(
      {DataStorage::SaveEvent, 10, 20, 5, 15, 7, 9, true, 30, 200, true, 3, Circumvention::BlowSuck,
       false, 2, CorvaneOption::KeyEvents},
      Ignore(), {}));
  Run(scope->SetTimeAsync(DateTime::Create(2024, 6, 2, 11, 22, 33), IgnoreDated(), {}));
  // The interlock was busy after each write; the pings waited for it.
  EXPECT_EQ(simulator_->Snapshot().diagnostics.dateTime.minute, 22);

  const auto written =
      std::make_tuple(scope->Conditions(), scope->Configuration(), scope->Alternatives(),
                      scope->Gyroscope(), scope->LastService());
  Run(scope->SetDetailsAsync({"HS111111", std::nullopt, ProgramVariant::Commercial, std::nullopt},
                             Ignore(), {}));
  ASSERT_FALSE(scope->Conditions());  // read afresh below
  Run(scope->LoadConditionsAsync(Ignore(), {}));
  Run(scope->LoadConfigurationAsync(Ignore(), {}));
  Run(scope->LoadAlternativesAsync(Ignore(), {}));
  Run(scope->LoadGyroscopeAsync(Ignore(), {}));
  Run(scope->LoadLastServiceAsync(Ignore(), {}));

  EXPECT_EQ(std::get<0>(written), scope->Conditions());
  EXPECT_EQ(std::get<1>(written), scope->Configuration());
  EXPECT_EQ(std::get<2>(written), scope->Alternatives());
  EXPECT_EQ(std::get<3>(written), scope->Gyroscope());
  EXPECT_EQ(std::get<4>(written), scope->LastService());

  // The details as the interlock now reports them.
  const Details details = scope->Details();
  Run(scope->RebootAsync({}));
  EXPECT_EQ(scope->Details(), details);
  EXPECT_EQ(details, (Details{"HS111111", "CB135791", KT450Variant::Controlbox,
                              ProgramVariant::Commercial, Change::Pairing}));
}

TEST_F(RealTimeSession, ClosingReleasesThePortAfterItsPauses) {
  Start(Identity(sim::kHandset, 18, sim::kModelOled));
  const auto scope = Connect();
  ASSERT_NE(scope, nullptr);

  const auto start = testing::Clock::now();
  Run(scope->DisposeAsync());
  scope_.reset();

  EXPECT_GE(Since(start), 2200ms);
  try {
    Run(scope->LoadDiagnosticsAsync({}, Ignore(), {}));
    ADD_FAILURE() << "the read went through a closed port";
  } catch (const InterlockReadException& error) {
    EXPECT_STREQ(error.what(), "Port is closed");
  }
  EXPECT_EQ(scope->Model(), kt450::Model::OLED);
  // The port is free again: a new search finds the interlock on it.
  EXPECT_NE(Connect(), nullptr);
}

}  // namespace
}  // namespace kt450
