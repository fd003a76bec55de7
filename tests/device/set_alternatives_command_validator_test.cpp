#include <gtest/gtest.h>

#include "device/command_validators.hpp"
#include "tests/device/validation_fixture.hpp"
#include "tests/model/print_to.hpp"

namespace kt450 {
namespace {

using namespace validation_test;

SetAlternativesCommand Complete(std::uint16_t serviceFix = 365) {
  return {.TestUnit = TestUnit::Milligrams100Liters,
          .TestMode = TestMode::PassOrFail,
          .AlarmDensity = 255,
          .BlowAmount = BlowAmount::L120,
          .ServiceFix = serviceFix};
}

struct Case {
  const char* name;
  std::uint8_t minor;
  ProgramVariant program;
  std::optional<Alternatives> cache;
  SetAlternativesCommand command;
  std::string expected;  // empty: accepted
};

TEST(SetAlternativesCommandValidator, RulesByFirmwareProgramAndCache) {
  const Alternatives cached{.TestUnit = TestUnit::Bac,
                            .TestMode = TestMode::Value,
                            .AlarmDensity = 20,
                            .BlowAmount = BlowAmount::L095,
                            .ServiceFix = 1000};
  const auto commercial = ProgramVariant::Commercial;
  const Case cases[] = {
      {"complete", 4, commercial, std::nullopt, Complete(), ""},
      {"test unit 4 names no member", 5, commercial, std::nullopt,
       [] {
         auto c = Complete();
         c.TestUnit = static_cast<TestUnit>(4);
         return c;
       }(),
       FailureText({"TestUnit: 'Test Unit' has a range of values which does not include '4'."})},
      {"unknown mode and blow amount", 5, commercial, std::nullopt,
       [] {
         auto c = Complete();
         c.TestMode = static_cast<TestMode>(3);
         c.BlowAmount = static_cast<BlowAmount>(5);
         return c;
       }(),
       FailureText({"TestMode: 'Test Mode' has a range of values which does not include '3'.",
                    "BlowAmount: 'Blow Amount' has a range of values which does not include "
                    "'5'."})},
      {"400 days on 4.4", 4, commercial, std::nullopt, Complete(400),
       FailureText({"ServiceFix: 'Service Fix' must be between 0 and 365. You entered 400."})},
      {"400 days on 4.5, commercial", 5, commercial, std::nullopt, Complete(400), ""},
      {"400 days on 4.5, no program", 5, ProgramVariant::None, std::nullopt, Complete(400), ""},
      {"400 days on 4.5, offender", 5, ProgramVariant::Offender, std::nullopt, Complete(400),
       FailureText({"ServiceFix: 'Service Fix' must be between 0 and 365. You entered 400."})},
      {"731 days on 4.18", 18, commercial, std::nullopt, Complete(731),
       FailureText({"ServiceFix: 'Service Fix' must be between 0 and 730. You entered 731."})},
      {"400 days on 4.83", 83, commercial, std::nullopt, Complete(400),
       FailureText({"ServiceFix: 'Service Fix' must be between 0 and 365. You entered 400."})},
      {"nothing given, nothing cached", 5, commercial, std::nullopt, SetAlternativesCommand{},
       FailureText({"TestUnit: 'Test Unit' must not be empty.",
                    "TestMode: 'Test Mode' must not be empty.",
                    "AlarmDensity: 'Alarm Density' must not be empty.",
                    "BlowAmount: 'Blow Amount' must not be empty.",
                    "ServiceFix: 'Service Fix' must not be empty."})},
      {"nothing given, all cached", 4, ProgramVariant::Offender, cached, SetAlternativesCommand{},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeScope scope(4, c.minor);
    scope.details.ProgramVariant = c.program;
    scope.alternatives = c.cache;
    auto command = c.command;
    EXPECT_EQ(TransformAndValidate<SetAlternativesCommandValidator>(scope, command), c.expected);
  }
}

TEST(SetAlternativesCommandValidator, TransformCapsServiceFixAtTheFirmwaresMaximum) {
  struct Transform {
    std::uint8_t minor;
    ProgramVariant program;
    std::uint16_t cachedServiceFix;
    std::uint16_t expected;
  };
  const Transform cases[] = {
      {4, ProgramVariant::Commercial, 1000, 365},
      {5, ProgramVariant::Commercial, 1000, 730},
      {5, ProgramVariant::Offender, 1000, 365},
      {5, ProgramVariant::Commercial, 200, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "4." << int{c.minor} << " " << ToString(c.program));
    FakeScope scope(4, c.minor);
    scope.details.ProgramVariant = c.program;
    scope.alternatives = Alternatives{.TestUnit = TestUnit::GramLiter,
                                      .TestMode = TestMode::Value,
                                      .AlarmDensity = 9,
                                      .BlowAmount = BlowAmount::L115,
                                      .ServiceFix = c.cachedServiceFix};
    EXPECT_EQ(Transformed<SetAlternativesCommandValidator>(
                  scope, SetAlternativesCommand{.TestMode = TestMode::None}),
              (SetAlternativesCommand{.TestUnit = TestUnit::GramLiter,
                                      .TestMode = TestMode::None,
                                      .AlarmDensity = 9,
                                      .BlowAmount = BlowAmount::L115,
                                      .ServiceFix = c.expected}));
  }
}

TEST(SetAlternativesCommandValidator, WithoutCacheAbsentMembersStayAbsent) {
  FakeScope scope(4, 5);
  EXPECT_EQ(Transformed<SetAlternativesCommandValidator>(scope,
                                                         SetAlternativesCommand{.AlarmDensity = 3}),
            SetAlternativesCommand{.AlarmDensity = 3});
}

}  // namespace
}  // namespace kt450
