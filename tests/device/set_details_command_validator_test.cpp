#include <gtest/gtest.h>

#include "device/command_validators.hpp"
#include "tests/device/validation_fixture.hpp"
#include "tests/model/print_to.hpp"

namespace kt450 {
namespace {

using namespace validation_test;

Details Identity(Change change = Change::None) {
  return {.HandsetSerialNumber = "HS000001",
          .ControlboxSerialNumber = "CB000001",
          .Variant = KT450Variant::Controlbox,
          .ProgramVariant = ProgramVariant::Commercial,
          .Change = change};
}

struct Case {
  const char* name;
  SetDetailsCommand command;
  std::string expected;  // empty: accepted
};

TEST(SetDetailsCommandValidator, Rules) {
  const Case cases[] = {
      {"nothing given: the session's identity", SetDetailsCommand{}, ""},
      {"empty serial number is kept and fails", SetDetailsCommand{.HandsetSerialNumber = ""},
       FailureText({"HandsetSerialNumber: 'Handset Serial Number' must be 8 characters in "
                    "length. You entered 0 characters."})},
      {"long serial number", SetDetailsCommand{.ControlboxSerialNumber = "CB0000012"},
       FailureText({"ControlboxSerialNumber: 'Controlbox Serial Number' must be 8 characters "
                    "in length. You entered 9 characters."})},
      // Characters, not bytes: the frame builder refuses what is not 8 bytes.
      {"8 characters in 9 bytes pass",
       SetDetailsCommand{.HandsetSerialNumber = "\xC3\x84"
                                                "BCDEFGH"},
       ""},
      {"a character beyond the basic plane counts twice",
       SetDetailsCommand{.HandsetSerialNumber = "\xF0\x9F\x98\x80"
                                                "CDEFGH"},
       ""},
      {"so does it push a string over",
       SetDetailsCommand{.HandsetSerialNumber = "\xF0\x9F\x98\x80"
                                                "CDEFGHI"},
       FailureText({"HandsetSerialNumber: 'Handset Serial Number' must be 8 characters in "
                    "length. You entered 9 characters."})},
      {"every change bit combination passes", SetDetailsCommand{.Change = static_cast<Change>(7)},
       ""},
      {"an unknown change bit fails", SetDetailsCommand{.Change = static_cast<Change>(8)},
       FailureText({"Change: 'Change' has a range of values which does not include '8'."})},
      {"a known bit with an unknown one fails", SetDetailsCommand{.Change = static_cast<Change>(9)},
       FailureText({"Change: 'Change' has a range of values which does not include '9'."})},
      {"unknown program variant",
       SetDetailsCommand{.ProgramVariant = static_cast<ProgramVariant>(3)},
       FailureText({"ProgramVariant: 'Program Variant' has a range of values which does not "
                    "include '3'."})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeScope scope(4, 18);
    scope.details = Identity();
    auto command = c.command;
    EXPECT_EQ(TransformAndValidate<SetDetailsCommandValidator>(scope, command), c.expected);
  }
}

TEST(SetDetailsCommandValidator, SerialNumbersTheSessionLacksAreMissing) {
  FakeScope scope(4, 18);
  scope.details = Identity();
  scope.details.HandsetSerialNumber.reset();
  scope.details.ControlboxSerialNumber.reset();
  SetDetailsCommand command;
  EXPECT_EQ(TransformAndValidate<SetDetailsCommandValidator>(scope, command),
            FailureText({"HandsetSerialNumber: 'Handset Serial Number' must not be empty.",
                         "ControlboxSerialNumber: 'Controlbox Serial Number' must not be "
                         "empty."}));
}

TEST(SetDetailsCommandValidator, TransformFillsFromTheSessionDetails) {
  struct Transform {
    const char* name;
    Change sessionChange;
    SetDetailsCommand command;
    SetDetailsCommand expected;
  };
  const auto filled = [](Change change) {
    return SetDetailsCommand{.HandsetSerialNumber = "HS000001",
                             .ControlboxSerialNumber = "CB000001",
                             .ProgramVariant = ProgramVariant::Commercial,
                             .Change = change};
  };
  const Transform cases[] = {
      {"no pending change becomes a pairing", Change::None, {}, filled(Change::Pairing)},
      {"a pending pairing is kept", Change::Pairing, {}, filled(Change::Pairing)},
      {"a pending handset log deletion is kept",
       Change::DeleteLogHS,
       {},
       filled(Change::DeleteLogHS)},
      {"a log deletion of both units becomes a pairing",
       Change::DeleteLogHSAndCb,
       {},
       filled(Change::Pairing)},
      {"a combination with a kept bit is kept whole",
       static_cast<Change>(5),
       {},
       filled(static_cast<Change>(5))},
      {"sent values win, an empty string included",
       Change::Pairing,
       {.HandsetSerialNumber = "",
        .ControlboxSerialNumber = "X",
        .ProgramVariant = ProgramVariant::Offender,
        .Change = Change::None},
       {.HandsetSerialNumber = "",
        .ControlboxSerialNumber = "X",
        .ProgramVariant = ProgramVariant::Offender,
        .Change = Change::None}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeScope scope(4, 18);
    scope.details = Identity(c.sessionChange);
    EXPECT_EQ(Transformed<SetDetailsCommandValidator>(scope, c.command), c.expected);
  }
}

}  // namespace
}  // namespace kt450
