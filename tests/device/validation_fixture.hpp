#pragma once
// A session that holds only what the validators read: the firmware version,
// the details and the cached records. Its operations are never called.

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "device/validation.hpp"
#include "tests/model/records_only_scope.hpp"

// The case tables name only the members a case sets; the others keep their
// defaults (absent), which is the point of those cases.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace kt450::validation_test {

class FakeScope final : public RecordsOnlyScope {
 public:
  FakeScope(std::uint8_t major, std::uint8_t minor) {
    firmware.VersionMajor = major;
    firmware.VersionMinor = minor;
  }
};

// The failure text for the given failure lines ("Member: message"), built the
// way the client reads it.
inline std::string FailureText(std::initializer_list<std::string_view> lines) {
  std::string text = "Validation failed: ";
  for (const auto line : lines) {
    text += "\r\n -- ";
    text += line;
    text += " Severity: Error";
  }
  return text;
}

// Transforms (when the validator has a transform) and validates; the failure
// text, or empty when the command passes.
template <typename Validator, typename Command>
std::string TransformAndValidate(const IKT450Records& scope, Command& command) {
  Validator validator(scope);
  if constexpr (requires { validator.GetTransformedCommand(command); }) {
    validator.GetTransformedCommand(command);
  }
  try {
    validator.ValidateAndThrow(command);
  } catch (const ValidationException& error) {
    return error.what();
  }
  return {};
}

// The command after the validator's transform, which works in place.
template <typename Validator, typename Command>
Command Transformed(const IKT450Records& scope, Command command) {
  Validator validator(scope);
  EXPECT_EQ(&validator.GetTransformedCommand(command), &command);
  return command;
}

}  // namespace kt450::validation_test
