#include <gtest/gtest.h>

#include "device/command_validators.hpp"
#include "tests/device/validation_fixture.hpp"
#include "tests/model/print_to.hpp"

namespace kt450 {
namespace {

using namespace validation_test;

constexpr auto KeyEventsAndOverrideFrance = static_cast<CorvaneOption>(192);

// Every member set and within its limits on firmware 4.14.
SetConfigurationCommand Complete() {
  return {.DataStorage = DataStorage::SaveEvent,
          .Retest1 = 5,
          .Retest2 = 10,
          .MultiRetest1 = 0,
          .MultiRetest2 = 0,
          .FirstBlockingTime = 1,
          .SecondBlockingTime = 60,
          .EarlyServiceRecall = true,
          .StartPeriod = 60,
          .RestartPeriod = 240,
          .LockOut = false,
          .LockOutWarning = 250,
          .Circumvention = Circumvention::BlowSuckBlow,
          .EarlyServiceReset = true,
          .OEMVersion = 3,
          .CorvaneOption = KeyEventsAndOverrideFrance};
}

SetConfigurationCommand Changed(const std::function<void(SetConfigurationCommand&)>& change) {
  auto command = Complete();
  change(command);
  return command;
}

Configuration Cached() {
  return {.DataStorage = DataStorage::ResetEventStorageSpace,
          .Retest1 = 251,
          .Retest2 = 255,
          .MultiRetest1 = 7,
          .MultiRetest2 = 8,
          .FirstBlockingTime = 61,
          .SecondBlockingTime = 9,
          .EarlyServiceRecall = false,
          .StartPeriod = 300,
          .RestartPeriod = 300,
          .LockOut = true,
          .LockOutWarning = 252,
          .Circumvention = Circumvention::BlowSuck,
          .EarlyServiceReset = false,
          .OEMVersion = 4,
          .CorvaneOption = static_cast<CorvaneOption>(65)};
}

struct Case {
  const char* name;
  std::uint8_t minor;
  std::optional<Configuration> cache;
  SetConfigurationCommand command;
  std::string expected;  // empty: accepted
};

TEST(SetConfigurationCommandValidator, RulesByFirmwareAndCache) {
  const Case cases[] = {
      {"complete on 4.14", 14, std::nullopt, Complete(), ""},
      {"retests out of order", 14, std::nullopt, Changed([](auto& c) {
         c.Retest1 = 10;
         c.Retest2 = 5;
       }),
       FailureText({"Retest1: 'Retest1' must be less than '5'.",
                    "Retest2: 'Retest2' must be greater than '10'."})},
      {"first retest off", 14, std::nullopt, Changed([](auto& c) {
         c.Retest1 = 0;
         c.Retest2 = 10;
       }),
       ""},
      {"both retests off", 14, std::nullopt, Changed([](auto& c) {
         c.Retest1 = 0;
         c.Retest2 = 0;
       }),
       ""},
      {"second retest off: only its own comparison runs", 14, std::nullopt, Changed([](auto& c) {
         c.Retest1 = 10;
         c.Retest2 = 0;
       }),
       FailureText({"Retest2: 'Retest2' must be greater than '10'."})},
      {"equal multi retests", 14, std::nullopt, Changed([](auto& c) {
         c.MultiRetest1 = 9;
         c.MultiRetest2 = 9;
       }),
       FailureText({"MultiRetest1: 'Multi Retest1' must be less than '9'.",
                    "MultiRetest2: 'Multi Retest2' must be greater than '9'."})},
      {"absent partner compares as empty", 14, std::nullopt, Changed([](auto& c) {
         c.MultiRetest1 = 3;
         c.MultiRetest2.reset();
       }),
       FailureText({"MultiRetest1: 'Multi Retest1' must be less than ''.",
                    "MultiRetest2: 'Multi Retest2' must not be empty."})},
      {"absent partner of a zero retest", 14, std::nullopt,
       Changed([](auto& c) { c.MultiRetest2.reset(); }),
       FailureText({"MultiRetest1: 'Multi Retest1' must be less than ''."})},
      {"range after a failed comparison", 14, std::nullopt, Changed([](auto& c) {
         c.Retest1 = 251;
         c.Retest2 = 10;
       }),
       FailureText({"Retest1: 'Retest1' must be less than '10'.",
                    "Retest1: 'Retest1' must be between 0 and 250. You entered 251.",
                    "Retest2: 'Retest2' must be greater than '251'."})},
      {"ranges", 14, std::nullopt, Changed([](auto& c) {
         c.FirstBlockingTime = 0;
         c.SecondBlockingTime = 61;
         c.StartPeriod = 0;
         c.RestartPeriod = 241;
         c.LockOutWarning = 251;
       }),
       FailureText(
           {"FirstBlockingTime: 'First Blocking Time' must be between 1 and 60. You entered 0.",
            "SecondBlockingTime: 'Second Blocking Time' must be between 1 and 60. You entered "
            "61.",
            "StartPeriod: 'Start Period' must be between 1 and 60. You entered 0.",
            "RestartPeriod: 'Restart Period' must be between 0 and 240. You entered 241.",
            "LockOutWarning: 'Lock Out Warning' must be between 0 and 250. You entered 251."})},
      {"unknown data storage and circumvention", 14, std::nullopt, Changed([](auto& c) {
         c.DataStorage = static_cast<DataStorage>(3);
         c.Circumvention = static_cast<Circumvention>(3);
       }),
       FailureText({"DataStorage: 'Data Storage' has a range of values which does not include "
                    "'3'.",
                    "Circumvention: 'Circumvention' has a range of values which does not "
                    "include '3'."})},
      {"early service recall sent to 4.9", 9, std::nullopt, Complete(),
       FailureText({"EarlyServiceRecall: 'Early Service Recall' must be empty."})},
      {"early service recall missing on 4.10", 10, std::nullopt,
       Changed([](auto& c) { c.EarlyServiceRecall.reset(); }),
       FailureText({"EarlyServiceRecall: 'Early Service Recall' must not be empty."})},
      {"option bits the firmware lacks are cleared first", 7, std::nullopt,
       Changed([](auto& c) { c.EarlyServiceRecall.reset(); }), ""},
      {"cached zero blocking time fails its range", 14,
       [] {
         auto cache = Cached();
         cache.FirstBlockingTime = 0;
         return cache;
       }(),
       Changed([](auto& c) { c.FirstBlockingTime.reset(); }),
       FailureText(
           {"FirstBlockingTime: 'First Blocking Time' must be between 1 and 60. You entered "
            "0."})},
      {"nothing given, nothing cached: rules in their order", 10, std::nullopt,
       SetConfigurationCommand{},
       FailureText({"DataStorage: 'Data Storage' must not be empty.",
                    "Retest1: 'Retest1' must not be empty.",
                    "Retest2: 'Retest2' must not be empty.",
                    "MultiRetest1: 'Multi Retest1' must not be empty.",
                    "MultiRetest2: 'Multi Retest2' must not be empty.",
                    "FirstBlockingTime: 'First Blocking Time' must not be empty.",
                    "SecondBlockingTime: 'Second Blocking Time' must not be empty.",
                    "EarlyServiceReset: 'Early Service Reset' must not be empty.",
                    "StartPeriod: 'Start Period' must not be empty.",
                    "RestartPeriod: 'Restart Period' must not be empty.",
                    "LockOut: 'Lock Out' must not be empty.",
                    "LockOutWarning: 'Lock Out Warning' must not be empty.",
                    "Circumvention: 'Circumvention' must not be empty.",
                    "EarlyServiceRecall: 'Early Service Recall' must not be empty.",
                    "OEMVersion: 'OEM Version' must not be empty."})},
      {"nothing given, all cached: filled capped", 14, Cached(), SetConfigurationCommand{},
       FailureText({"Retest1: 'Retest1' must be less than '250'.",
                    "Retest2: 'Retest2' must be greater than '250'."})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeScope scope(4, c.minor);
    scope.configuration = c.cache;
    auto command = c.command;
    EXPECT_EQ(TransformAndValidate<SetConfigurationCommandValidator>(scope, command), c.expected);
  }
}

// The option rules guard commands that bypass the transform.
TEST(SetConfigurationCommandValidator, OptionBitsNeedTheirFirmware) {
  struct OptionCase {
    std::uint8_t minor;
    std::optional<CorvaneOption> option;
    std::string expected;
  };
  const std::string overrideFrance =
      "CorvaneOption: The 'OverrideFrance' CorvaneOption requires firmware version 4.14 or "
      "higher.";
  const std::string keyEvents =
      "CorvaneOption: The 'KeyEvents' CorvaneOption requires firmware version 4.8 or higher.";
  const OptionCase cases[] = {
      {7, KeyEventsAndOverrideFrance, FailureText({overrideFrance, keyEvents})},
      {8, KeyEventsAndOverrideFrance, FailureText({overrideFrance})},
      {14, KeyEventsAndOverrideFrance, ""},
      {7, static_cast<CorvaneOption>(0x3F), ""},
      {7, std::nullopt, FailureText({"CorvaneOption: 'Corvane Option' must not be empty."})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "4." << int{c.minor} << " option " << ToString(c.option));
    FakeScope scope(4, c.minor);
    auto command = Changed([&](auto& cmd) {
      if (c.minor < 10) cmd.EarlyServiceRecall.reset();
      cmd.CorvaneOption = c.option;
    });
    std::string text;
    try {
      SetConfigurationCommandValidator(scope).ValidateAndThrow(command);
    } catch (const ValidationException& error) {
      text = error.what();
    }
    EXPECT_EQ(text, c.expected);
  }
}

TEST(SetConfigurationCommandValidator, CleanupClearsTheBitsTheFirmwareLacks) {
  struct CleanupCase {
    std::uint8_t minor;
    std::optional<CorvaneOption> option;
    std::optional<CorvaneOption> expected;
  };
  const CleanupCase cases[] = {
      {7, static_cast<CorvaneOption>(0xFF), static_cast<CorvaneOption>(0x3F)},
      {8, static_cast<CorvaneOption>(0xFF), static_cast<CorvaneOption>(0x7F)},
      {13, KeyEventsAndOverrideFrance, CorvaneOption::KeyEvents},
      {14, static_cast<CorvaneOption>(0xFF), static_cast<CorvaneOption>(0xFF)},
      {83, KeyEventsAndOverrideFrance, CorvaneOption::None},
      {7, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "4." << int{c.minor});
    FakeScope scope(4, c.minor);
    EXPECT_EQ(SetConfigurationCommandValidator(scope).CleanupCorvaneOption(c.option), c.expected);
  }
}

TEST(SetConfigurationCommandValidator, TransformFillsCappedFromConfiguration) {
  struct Transform {
    const char* name;
    std::uint8_t minor;
    std::optional<Configuration> cache;
    SetConfigurationCommand command;
    SetConfigurationCommand expected;
  };
  const Transform cases[] = {
      {"every member from the cache, capped",
       14,
       Cached(),
       SetConfigurationCommand{},
       {.DataStorage = DataStorage::ResetEventStorageSpace,
        .Retest1 = 250,
        .Retest2 = 250,
        .MultiRetest1 = 7,
        .MultiRetest2 = 8,
        .FirstBlockingTime = 60,
        .SecondBlockingTime = 9,
        .EarlyServiceRecall = false,
        .StartPeriod = 60,
        .RestartPeriod = 240,
        .LockOut = true,
        .LockOutWarning = 250,
        .Circumvention = Circumvention::BlowSuck,
        .EarlyServiceReset = false,
        .OEMVersion = 4,
        .CorvaneOption = static_cast<CorvaneOption>(65)}},
      {"sent values win, options cleaned", 7, Cached(), Complete(),
       Changed([](auto& c) { c.CorvaneOption = CorvaneOption::None; })},
      {"cached option cleaned too",
       7,
       Cached(),
       SetConfigurationCommand{.Retest1 = 1},
       {.DataStorage = DataStorage::ResetEventStorageSpace,
        .Retest1 = 1,
        .Retest2 = 250,
        .MultiRetest1 = 7,
        .MultiRetest2 = 8,
        .FirstBlockingTime = 60,
        .SecondBlockingTime = 9,
        .EarlyServiceRecall = false,
        .StartPeriod = 60,
        .RestartPeriod = 240,
        .LockOut = true,
        .LockOutWarning = 250,
        .Circumvention = Circumvention::BlowSuck,
        .EarlyServiceReset = false,
        .OEMVersion = 4,
        .CorvaneOption = CorvaneOption::ActivateDriverChange}},
      {"no cache: only the option is filled", 14, std::nullopt,
       SetConfigurationCommand{.LockOut = true},
       SetConfigurationCommand{.LockOut = true, .CorvaneOption = CorvaneOption::None}},
      {"early service recall kept on 4.9", 9, std::nullopt, Complete(),
       Changed([](auto& c) { c.CorvaneOption = CorvaneOption::KeyEvents; })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeScope scope(4, c.minor);
    scope.configuration = c.cache;
    EXPECT_EQ(Transformed<SetConfigurationCommandValidator>(scope, c.command), c.expected);
  }
}

}  // namespace
}  // namespace kt450
