#include <gtest/gtest.h>

#include "device/command_validators.hpp"
#include "tests/device/validation_fixture.hpp"
#include "tests/model/print_to.hpp"

namespace kt450 {
namespace {

using namespace validation_test;

struct Case {
  const char* name;
  KT450Variant unit;
  std::optional<Gyroscope> cache;
  SetGyroscopeCommand command;
  std::string expected;  // empty: accepted
};

TEST(SetGyroscopeCommandValidator, RulesByUnitAndCache) {
  const std::string notControlbox =
      "Validation failed: \r\n -- : The specified condition was "
      "not met for ''. Severity: Error";
  const Case cases[] = {
      {"control box", KT450Variant::Controlbox, std::nullopt,
       SetGyroscopeCommand{.Sensitivity = GyroscopeSensitivity::Hard}, ""},
      {"handset", KT450Variant::Handset, std::nullopt,
       SetGyroscopeCommand{.Sensitivity = GyroscopeSensitivity::Hard}, notControlbox},
      {"no unit", KT450Variant::None, std::nullopt,
       SetGyroscopeCommand{.Sensitivity = GyroscopeSensitivity::None}, notControlbox},
      {"handset and unknown sensitivity: both rules run", KT450Variant::Handset, std::nullopt,
       SetGyroscopeCommand{.Sensitivity = static_cast<GyroscopeSensitivity>(9)},
       notControlbox +
           "\r\n -- Sensitivity: 'Sensitivity' has a range of values which does not include "
           "'9'. Severity: Error"},
      {"nothing given, cached", KT450Variant::Controlbox,
       Gyroscope{.Sensitivity = GyroscopeSensitivity::Soft}, SetGyroscopeCommand{}, ""},
      {"nothing given, nothing cached", KT450Variant::Controlbox, std::nullopt,
       SetGyroscopeCommand{}, FailureText({"Sensitivity: 'Sensitivity' must not be empty."})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeScope scope(4, 18);
    scope.details.Variant = c.unit;
    scope.gyroscope = c.cache;
    auto command = c.command;
    EXPECT_EQ(TransformAndValidate<SetGyroscopeCommandValidator>(scope, command), c.expected);
  }
}

TEST(SetGyroscopeCommandValidator, TransformTakesTheCachedSensitivity) {
  FakeScope scope(4, 18);
  scope.gyroscope = Gyroscope{.Sensitivity = GyroscopeSensitivity::Hard};
  SetGyroscopeCommandValidator validator(scope);
  SetGyroscopeCommand absent;
  SetGyroscopeCommand sent{.Sensitivity = GyroscopeSensitivity::Soft};
  EXPECT_EQ(validator.GetTransformedCommand(absent).Sensitivity, GyroscopeSensitivity::Hard);
  EXPECT_EQ(validator.GetTransformedCommand(sent).Sensitivity, GyroscopeSensitivity::Soft);
}

}  // namespace
}  // namespace kt450
