#include <gtest/gtest.h>

#include "device/command_validators.hpp"
#include "tests/device/validation_fixture.hpp"
#include "tests/model/print_to.hpp"

namespace kt450 {
namespace {

using namespace validation_test;

// Every member set and within its limits on firmware 4.18.
SetConditionsCommand Complete() {
  return {.Mode = Mode::CANLIN,
          .TimeRetest = 60,
          .Bypass = 100,
          .NoPower = 0,
          .RetestRefuse = 1,
          .RetestFail = 2,
          .StartFail = 3,
          .CalibrationLevel = CalibrationLevel::BAC01,
          .TimeRetest2 = 60,
          .AllowedTimeBlock = true,
          .Gprs = false,
          .RetestRequiredAfterEngineIsTurnedOff = true,
          .NeedBreathTestDuringOverridePeriod = false};
}

SetConditionsCommand Changed(const std::function<void(SetConditionsCommand&)>& change) {
  auto command = Complete();
  change(command);
  return command;
}

Conditions Cached() {
  return {.Mode = Mode::CANLIN,
          .TimeRetest = 70,
          .Bypass = 120,
          .NoPower = 101,
          .RetestRefuse = 5,
          .RetestFail = 6,
          .StartFail = 200,
          .CalibrationLevel = CalibrationLevel::BAC003,
          .TimeRetest2 = 90,
          .Gprs = true,
          .AllowedTimeBlock = false,
          .RetestRequiredAfterEngineIsTurnedOff = false,
          .NeedBreathTestDuringOverridePeriod = true};
}

constexpr std::string_view GateFailure =
    " -- : The specified condition was not met for ''. Severity: Error";

struct Case {
  const char* name;
  std::uint8_t minor;
  std::optional<Conditions> cache;
  SetConditionsCommand command;
  std::string expected;  // empty: accepted
};

TEST(SetConditionsCommandValidator, RulesByFirmwareAndCache) {
  const std::string gateOnly = "Validation failed: \r\n" + std::string(GateFailure);
  const Case cases[] = {
      {"4.9 fails only the firmware gate", 9, std::nullopt, Complete(), gateOnly},
      {"4.9 with nothing given still one line", 9, std::nullopt, SetConditionsCommand{}, gateOnly},
      {"4.83 passes no gate", 83, Cached(), Complete(), gateOnly},
      {"complete on 4.18", 18, std::nullopt, Complete(), ""},
      {"4.10 drops what it does not know", 10, std::nullopt, Complete(), ""},
      {"nothing given, nothing cached, 4.18: rules in their order", 18, std::nullopt,
       SetConditionsCommand{},
       FailureText({"Mode: 'Mode' must not be empty.",
                    "TimeRetest: 'Time Retest' must not be empty.",
                    "TimeRetest2: 'Time Retest2' must not be empty.",
                    "Bypass: 'Bypass' must not be empty.", "NoPower: 'No Power' must not be empty.",
                    "RetestRefuse: 'Retest Refuse' must not be empty.",
                    "RetestFail: 'Retest Fail' must not be empty.",
                    "StartFail: 'Start Fail' must not be empty.",
                    "CalibrationLevel: 'Calibration Level' must not be empty.",
                    "TimeRetest2: 'Time Retest2' must not be empty.",
                    "AllowedTimeBlock: 'Allowed Time Block' must not be empty.",
                    "Gprs: 'Gprs' must not be empty.",
                    "RetestRequiredAfterEngineIsTurnedOff: 'Retest Required After Engine Is "
                    "Turned Off' must not be empty.",
                    "NeedBreathTestDuringOverridePeriod: 'Need Breath Test During Override "
                    "Period' must not be empty."})},
      {"nothing given on 4.12 asks only for the base members", 12, std::nullopt,
       SetConditionsCommand{},
       FailureText({"Mode: 'Mode' must not be empty.",
                    "TimeRetest: 'Time Retest' must not be empty.",
                    "Bypass: 'Bypass' must not be empty.", "NoPower: 'No Power' must not be empty.",
                    "RetestRefuse: 'Retest Refuse' must not be empty.",
                    "RetestFail: 'Retest Fail' must not be empty.",
                    "StartFail: 'Start Fail' must not be empty."})},
      {"TimeRetest2 61 on 4.16 fails twice", 16, std::nullopt,
       Changed([](auto& c) { c.TimeRetest2 = 61; }),
       FailureText({"TimeRetest2: 'Time Retest2' must be between 0 and 60. You entered 61.",
                    "TimeRetest2: 'Time Retest2' must be between 0 and 60. You entered 61."})},
      {"ranges", 18, std::nullopt, Changed([](auto& c) {
         c.TimeRetest = 61;
         c.Bypass = 101;
         c.StartFail = 255;
       }),
       FailureText({"TimeRetest: 'Time Retest' must be between 0 and 60. You entered 61.",
                    "Bypass: 'Bypass' must be between 0 and 100. You entered 101.",
                    "StartFail: 'Start Fail' must be between 0 and 100. You entered 255."})},
      {"unknown mode", 18, std::nullopt, Changed([](auto& c) { c.Mode = static_cast<Mode>(2); }),
       FailureText({"Mode: 'Mode' has a range of values which does not include '2'."})},
      {"BAC003 on 4.14", 14, std::nullopt,
       Changed([](auto& c) { c.CalibrationLevel = CalibrationLevel::BAC003; }),
       FailureText({"CalibrationLevel: 'Calibration Level' must not be equal to 'BAC003'."})},
      {"BAC003 on 4.16", 16, std::nullopt,
       Changed([](auto& c) { c.CalibrationLevel = CalibrationLevel::BAC003; }),
       FailureText({"CalibrationLevel: 'Calibration Level' must not be equal to 'BAC003'."})},
      {"BAC003 on 4.17", 17, std::nullopt,
       Changed([](auto& c) { c.CalibrationLevel = CalibrationLevel::BAC003; }), ""},
      {"unknown level on 4.14 breaks only membership", 14, std::nullopt,
       Changed([](auto& c) { c.CalibrationLevel = static_cast<CalibrationLevel>(3); }),
       FailureText({"CalibrationLevel: 'Calibration Level' has a range of values which does "
                    "not include '3'."})},
      {"nothing given, all cached, 4.18: capped fill passes", 18, Cached(), SetConditionsCommand{},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeScope scope(4, c.minor);
    scope.conditions = c.cache;
    auto command = c.command;
    EXPECT_EQ(TransformAndValidate<SetConditionsCommandValidator>(scope, command), c.expected);
  }
}

// The absence checks guard commands that bypass the transform.
TEST(SetConditionsCommandValidator, MembersTheFirmwareLacksMustBeAbsent) {
  FakeScope scope(4, 12);
  auto command = Complete();
  try {
    SetConditionsCommandValidator(scope).ValidateAndThrow(command);
    FAIL() << "accepted";
  } catch (const ValidationException& error) {
    EXPECT_EQ(std::string(error.what()),
              FailureText({"TimeRetest2: 'Time Retest2' must be empty.",
                           "CalibrationLevel: 'Calibration Level' must be empty.",
                           "TimeRetest2: 'Time Retest2' must be empty.",
                           "AllowedTimeBlock: 'Allowed Time Block' must be empty.",
                           "Gprs: 'Gprs' must be empty.",
                           "RetestRequiredAfterEngineIsTurnedOff: 'Retest Required After "
                           "Engine Is Turned Off' must be empty.",
                           "NeedBreathTestDuringOverridePeriod: 'Need Breath Test During "
                           "Override Period' must be empty."}));
  }
}

// The firmware branches are fixed when the validator is made; the gate is
// read when the rules run.
TEST(SetConditionsCommandValidator, GateReadsTheFirmwareWhenValidating) {
  FakeScope scope(4, 18);
  SetConditionsCommandValidator validator(scope);
  scope.firmware.VersionMinor = 9;
  EXPECT_FALSE(validator.Validate(Complete()).IsValid());
  scope.firmware.VersionMinor = 18;
  EXPECT_TRUE(validator.Validate(Complete()).IsValid());
}

TEST(SetConditionsCommandValidator, TransformFillsCappedAndClearsByFirmware) {
  struct Transform {
    const char* name;
    std::uint8_t minor;
    std::optional<Conditions> cache;
    SetConditionsCommand command;
    SetConditionsCommand expected;
  };
  const Transform cases[] = {
      {"4.18 fills every member, capped",
       18,
       Cached(),
       SetConditionsCommand{},
       {.Mode = Mode::CANLIN,
        .TimeRetest = 60,
        .Bypass = 100,
        .NoPower = 100,
        .RetestRefuse = 5,
        .RetestFail = 6,
        .StartFail = 100,
        .CalibrationLevel = CalibrationLevel::BAC003,
        .TimeRetest2 = 60,
        .AllowedTimeBlock = false,
        .Gprs = true,
        .RetestRequiredAfterEngineIsTurnedOff = false,
        .NeedBreathTestDuringOverridePeriod = true}},
      {"sent values win", 18, Cached(), Complete(), Complete()},
      {"4.16 clears the 4.18 members",
       16,
       Cached(),
       SetConditionsCommand{},
       {.Mode = Mode::CANLIN,
        .TimeRetest = 60,
        .Bypass = 100,
        .NoPower = 100,
        .RetestRefuse = 5,
        .RetestFail = 6,
        .StartFail = 100,
        .CalibrationLevel = CalibrationLevel::BAC003,
        .TimeRetest2 = 60,
        .AllowedTimeBlock = false,
        .Gprs = true}},
      {"4.13 clears the 4.16 members, sent or cached", 13, Cached(), Complete(),
       Changed([](auto& c) {
         c.TimeRetest2.reset();
         c.AllowedTimeBlock.reset();
         c.Gprs.reset();
         c.RetestRequiredAfterEngineIsTurnedOff.reset();
         c.NeedBreathTestDuringOverridePeriod.reset();
       })},
      {"4.12 clears the calibration level", 12, std::nullopt, Complete(), Changed([](auto& c) {
         c.CalibrationLevel.reset();
         c.TimeRetest2.reset();
         c.AllowedTimeBlock.reset();
         c.Gprs.reset();
         c.RetestRequiredAfterEngineIsTurnedOff.reset();
         c.NeedBreathTestDuringOverridePeriod.reset();
       })},
      {"no cache leaves absent members absent", 18, std::nullopt,
       SetConditionsCommand{.TimeRetest = 7}, SetConditionsCommand{.TimeRetest = 7}},
      {"a cache without the newer members fills nothing for them",
       18,
       Conditions{.Mode = Mode::Normal, .TimeRetest = 6},
       SetConditionsCommand{},
       {.Mode = Mode::Normal,
        .TimeRetest = 6,
        .Bypass = 0,
        .NoPower = 0,
        .RetestRefuse = 0,
        .RetestFail = 0,
        .StartFail = 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeScope scope(4, c.minor);
    scope.conditions = c.cache;
    EXPECT_EQ(Transformed<SetConditionsCommandValidator>(scope, c.command), c.expected);
  }
}

}  // namespace
}  // namespace kt450
