#include <gtest/gtest.h>

#include "device/validation.hpp"
#include "model/cancellation.hpp"
#include "tests/device/validation_fixture.hpp"

namespace kt450 {
namespace {

using namespace validation_test;

TEST(ValidationDisplayName, SplitsAtCapitalsKeepingAcronyms) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"OverridePincodeTime", "Override Pincode Time"},
      {"OEMVersion", "OEM Version"},
      {"MultiRetest1", "Multi Retest1"},
      {"TimeRetest2", "Time Retest2"},
      {"CorvaneOption", "Corvane Option"},
      {"Gprs", "Gprs"},
      {"CBVat", "CB Vat"},
      {"HSVat", "HS Vat"},
      {"GSensorData", "G Sensor Data"},
      {"ReadACC", "Read ACC"},
      {"RetestRequiredAfterEngineIsTurnedOff", "Retest Required After Engine Is Turned Off"},
      {"Details.Variant", "Details Variant"},
      {"alarm", "alarm"},
      {"", ""},
  };
  for (const auto& [declared, display] : cases) {
    EXPECT_EQ(validation::DisplayName(declared), display) << declared;
  }
}

TEST(ValidationLength, CountsUtf16CodeUnits) {
  const std::pair<std::string_view, std::size_t> cases[] = {
      {"", 0},
      {"ABCDEFGH", 8},
      {"\xC3\x84", 1},          // two bytes, one unit
      {"\xE2\x82\xAC", 1},      // three bytes, one unit
      {"\xF0\x9F\x98\x80", 2},  // beyond the basic plane: a surrogate pair
      {"\xFF"
       "A",
       2},  // a stray byte is one replacement character
      {"\xE2\x82"
       "A",
       3},  // so is each byte of a cut sequence
  };
  for (const auto& [text, units] : cases) {
    EXPECT_EQ(validation::Utf16Length(text), units) << testing::PrintToString(text);
  }
}

TEST(ValidationValueText, EnumerationsByMemberNameElseNumber) {
  EXPECT_EQ(validation::FormatValue(CalibrationLevel::BAC003), "BAC003");
  // Not the joined names of the printable form: a combination names no member.
  EXPECT_EQ(validation::FormatValue(static_cast<DataStorage>(3)), "3");
  EXPECT_EQ(validation::FormatValue(static_cast<Change>(3)), "3");
  EXPECT_EQ(validation::FormatValue(std::int16_t{-42}), "-42");
  EXPECT_EQ(validation::FormatValue(DateTime::Create(2000, 1, 2, 3, 4, 5)), "01/02/2000 03:04:05");
}

// A validator over a small command, for what the command validators cannot
// show: stopping at the first failure, and cancellation.
class GateValidator final : public AbstractValidator<SetGyroscopeCommand> {
 public:
  explicit GateValidator(CascadeMode mode) {
    RuleForCommand()
        .Must([](const auto&, const auto*) { return false; })
        .WithMessage("first")
        .Must([](const auto&, const auto*) { return false; })
        .Cascade(mode)
        .DependentRules([this] { RuleFor(&SetGyroscopeCommand::Sensitivity).NotNull(); });
    RuleFor(&SetGyroscopeCommand::Sensitivity).Null();
  }
};

TEST(ValidationRules, StopEndsARuleAtItsFirstFailureAndDependentsNeedAPass) {
  const SetGyroscopeCommand command;
  EXPECT_EQ(ValidationException(GateValidator(CascadeMode::Stop).Validate(command).Errors).what(),
            FailureText({": first"}));
  EXPECT_EQ(
      ValidationException(GateValidator(CascadeMode::Continue).Validate(command).Errors).what(),
      FailureText({": first", ": The specified condition was not met for ''."}));
}

TEST(ValidationRules, CancelledTokenRaisesCancellationNotTheFailures) {
  CancellationTokenSource source;
  source.Cancel();
  GateValidator validator(CascadeMode::Continue);
  EXPECT_THROW(validator.ValidateAndThrow(SetGyroscopeCommand{}, source.Token()),
               OperationCanceledException);
  EXPECT_THROW(validator.ValidateAndThrow(SetGyroscopeCommand{}, CancellationToken::None()),
               ValidationException);
}

TEST(ValidationException, IsAKt450ErrorWithItsOwnName) {
  const ValidationException error(std::vector<ValidationFailure>{});
  const Exception& base = error;
  EXPECT_EQ(base.TypeName(), "kt450::ValidationException");
  EXPECT_STREQ(error.what(), "Validation failed: ");
}

}  // namespace
}  // namespace kt450
