#include <gtest/gtest.h>

#include <functional>

#include "device/command_validators.hpp"
#include "tests/device/validation_fixture.hpp"
#include "tests/model/print_to.hpp"

namespace kt450 {
namespace {

using namespace validation_test;

const DateTime ServiceDay = DateTime::Create(2024, 5, 1, 10, 20);

EndServiceCommand Complete() {
  return {.Pincode = 1234,
          .OverridePincodeTime = 100,
          .OverridePincodeActive = true,
          .EnginePincode = 4321,
          .EnginePincodeActive = true,
          .ServiceTime = ServiceDay,
          .Variant = ServiceVariant::Service};
}

EndServiceCommand Changed(const std::function<void(EndServiceCommand&)>& change) {
  auto command = Complete();
  change(command);
  return command;
}

Service Cached() {
  return {.Pincode = 777,
          .OverridePincodeTime = 3000,
          .OverridePincodeActive = true,
          .EnginePincode = 888,
          .EnginePincodeActive = false,
          .ServiceTime = ServiceDay};
}

TEST(EndServiceCommandValidator, ExampleFailureTextIsExact) {
  FakeScope scope(4, 4);
  auto command = Changed([](auto& c) {
    c.Pincode.reset();
    c.OverridePincodeTime = 3000;
  });
  EXPECT_EQ(TransformAndValidate<EndServiceCommandValidator>(scope, command),
            "Validation failed: \r\n"
            " -- Pincode: 'Pincode' must not be empty. Severity: Error\r\n"
            " -- OverridePincodeTime: 'Override Pincode Time' must be between 0 and 2200. You "
            "entered 3000. Severity: Error");
}

struct Case {
  const char* name;
  std::uint8_t minor;
  std::optional<Service> cache;
  EndServiceCommand command;
  std::string expected;  // empty: accepted
};

TEST(EndServiceCommandValidator, RulesByFirmwareAndCache) {
  const Case cases[] = {
      {"complete on 4.5", 5, std::nullopt, Complete(), ""},
      {"engine PIN sent to 4.4 is dropped", 4, std::nullopt, Complete(), ""},
      {"4.83 counts as older than 4.5", 83, std::nullopt, Complete(), ""},
      {"nothing given, nothing cached, 4.5", 5, std::nullopt,
       EndServiceCommand{.ServiceTime = ServiceDay},
       FailureText({"Pincode: 'Pincode' must not be empty.",
                    "OverridePincodeTime: 'Override Pincode Time' must not be empty.",
                    "OverridePincodeActive: 'Override Pincode Active' must not be empty.",
                    "EnginePincodeActive: 'Engine Pincode Active' must not be empty.",
                    "EnginePincode: 'Engine Pincode' must not be empty.",
                    "Variant: 'Variant' must not be empty."})},
      {"nothing given, all cached, 4.5", 5, Cached(),
       EndServiceCommand{.ServiceTime = ServiceDay, .Variant = ServiceVariant::ExtraSerice}, ""},
      {"cache without engine PIN on 4.5", 5,
       Service{.Pincode = 1, .OverridePincodeTime = 2, .OverridePincodeActive = false},
       EndServiceCommand{.ServiceTime = ServiceDay, .Variant = ServiceVariant::None},
       FailureText({"EnginePincodeActive: 'Engine Pincode Active' must not be empty.",
                    "EnginePincode: 'Engine Pincode' must not be empty."})},
      {"PIN out of range", 5, std::nullopt, Changed([](auto& c) { c.Pincode = 10000; }),
       FailureText({"Pincode: 'Pincode' must be between 0 and 9999. You entered 10000."})},
      {"negative engine PIN", 5, std::nullopt, Changed([](auto& c) { c.EnginePincode = -1; }),
       FailureText(
           {"EnginePincode: 'Engine Pincode' must be between 0 and 9999. You entered -1."})},
      {"PIN bounds pass", 5, std::nullopt, Changed([](auto& c) {
         c.Pincode = 0;
         c.EnginePincode = 9999;
         c.OverridePincodeTime = 2200;
       }),
       ""},
      {"unknown variant", 5, std::nullopt,
       Changed([](auto& c) { c.Variant = static_cast<ServiceVariant>(3); }),
       FailureText({"Variant: 'Variant' has a range of values which does not include '3'."})},
      {"service time before 2000", 5, std::nullopt,
       Changed([](auto& c) { c.ServiceTime = DateTime::Create(1999, 12, 31, 23, 59); }),
       FailureText({"ServiceTime: 'Service Time' must be greater than or equal to '01/01/2000 "
                    "00:00:00'."})},
      {"service time of 2000-01-01 00:00:59 rounds to the bound", 5, std::nullopt,
       Changed([](auto& c) { c.ServiceTime = DateTime::Create(2000, 1, 1, 0, 0, 59); }), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeScope scope(4, c.minor);
    scope.lastService = c.cache;
    auto command = c.command;
    EXPECT_EQ(TransformAndValidate<EndServiceCommandValidator>(scope, command), c.expected);
  }
}

TEST(EndServiceCommandValidator, TransformFillsFromLastServiceAndClearsEnginePinBefore45) {
  struct Transform {
    const char* name;
    std::uint8_t minor;
    std::optional<Service> cache;
    EndServiceCommand command;
    EndServiceCommand expected;
  };
  const auto rounded = ServiceDay;
  const Transform cases[] = {
      {"cache fills, override time capped at 2200",
       5,
       Cached(),
       EndServiceCommand{.ServiceTime = ServiceDay},
       {.Pincode = 777,
        .OverridePincodeTime = 2200,
        .OverridePincodeActive = true,
        .EnginePincode = 888,
        .EnginePincodeActive = false,
        .ServiceTime = rounded}},
      {"sent values win over the cache", 5, Cached(), Complete(), Complete()},
      {"no cache leaves absent members absent", 5, std::nullopt,
       EndServiceCommand{.ServiceTime = ServiceDay}, EndServiceCommand{.ServiceTime = rounded}},
      {"4.4 drops the engine PIN, sent or cached", 4, Cached(), Complete(), Changed([](auto& c) {
         c.EnginePincode.reset();
         c.EnginePincodeActive.reset();
       })},
      {"variant stays absent",
       5,
       Cached(),
       EndServiceCommand{.Pincode = 5, .ServiceTime = ServiceDay},
       {.Pincode = 5,
        .OverridePincodeTime = 2200,
        .OverridePincodeActive = true,
        .EnginePincode = 888,
        .EnginePincodeActive = false,
        .ServiceTime = rounded}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeScope scope(4, c.minor);
    scope.lastService = c.cache;
    EXPECT_EQ(Transformed<EndServiceCommandValidator>(scope, c.command), c.expected);
  }
}

TEST(EndServiceCommandValidator, ServiceTimeIsRoundedDownToTheMinuteWithoutZone) {
  FakeScope scope(4, 5);
  const auto command = Transformed<EndServiceCommandValidator>(
      scope, Changed([](auto& c) {
        c.ServiceTime = DateTime::Create(2024, 5, 1, 10, 20, 30, 5'000'000, DateTimeKind::Utc);
      }));
  EXPECT_EQ(command.ServiceTime, DateTime::Create(2024, 5, 1, 10, 20));
  EXPECT_EQ(command.ServiceTime.Kind(), DateTimeKind::Unspecified);
}

TEST(EndServiceCommandValidator, PinValuesAreMaskedInTheLoggableText) {
  FakeScope scope(4, 5);
  auto command = Changed([](auto& c) {
    c.Pincode = 12345;
    c.EnginePincode = -4242;
    c.OverridePincodeTime = 2500;
  });
  EndServiceCommandValidator validator(scope);
  validator.GetTransformedCommand(command);
  try {
    validator.ValidateAndThrow(command);
    FAIL() << "accepted";
  } catch (const ValidationException& error) {
    EXPECT_EQ(std::string(error.what()),
              FailureText({"Pincode: 'Pincode' must be between 0 and 9999. You entered 12345.",
                           "OverridePincodeTime: 'Override Pincode Time' must be between 0 and "
                           "2200. You entered 2500.",
                           "EnginePincode: 'Engine Pincode' must be between 0 and 9999. You "
                           "entered -4242."}));
    EXPECT_EQ(error.MaskedMessage(),
              FailureText({"Pincode: 'Pincode' must be between 0 and 9999. You entered ****.",
                           "OverridePincodeTime: 'Override Pincode Time' must be between 0 and "
                           "2200. You entered 2500.",
                           "EnginePincode: 'Engine Pincode' must be between 0 and 9999. You "
                           "entered ****."}));
    ASSERT_EQ(error.Errors().size(), 3u);
    EXPECT_EQ(error.Errors()[2].PropertyName, "EnginePincode");
    EXPECT_EQ(error.Errors()[2].ErrorMessage,
              "'Engine Pincode' must be between 0 and 9999. You entered -4242.");
  }
}

}  // namespace
}  // namespace kt450
