#include <gtest/gtest.h>

#include "device/command_validators.hpp"
#include "tests/device/validation_fixture.hpp"

namespace kt450 {
namespace {

using namespace validation_test;

constexpr std::string_view Precondition =
    "Load Condition buffer before running calibration on version 4.13 and later";

struct Case {
  const char* name;
  std::uint8_t minor;
  bool conditionsLoaded;
  std::int32_t altitude;
  std::string expected;  // empty: accepted
};

TEST(CalibrateCommandValidator, AltitudeAndConditionsPrecondition) {
  const std::string negative =
      FailureText({"Altitude: 'Altitude' must be greater than or equal to '0'."});
  const Case cases[] = {
      {"4.13 without conditions", 13, false, 100, std::string(Precondition)},
      {"4.18 without conditions, negative altitude", 18, false, -1, std::string(Precondition)},
      {"4.13 with conditions", 13, true, 0, ""},
      {"4.13 with conditions, negative altitude", 13, true, -1, negative},
      {"4.12 without conditions", 12, false, 2500, ""},
      {"4.12 without conditions, negative altitude", 12, false, -2147483647 - 1,
       FailureText({"Altitude: 'Altitude' must be greater than or equal to '0'."})},
      {"4.83 passes no gate", 83, false, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeScope scope(4, c.minor);
    if (c.conditionsLoaded) scope.conditions = Conditions{};
    CalibrateCommand command{.Altitude = c.altitude};
    try {
      EXPECT_EQ(TransformAndValidate<CalibrateCommandValidator>(scope, command), c.expected);
    } catch (const ValidationException& error) {
      // Raised while the validator is built: the message alone, no failures.
      EXPECT_EQ(std::string(error.what()), c.expected);
      EXPECT_EQ(error.MaskedMessage(), c.expected);
      EXPECT_TRUE(error.Errors().empty());
    }
  }
}

}  // namespace
}  // namespace kt450
