// Feeds every command that changes the interlock, with members from the
// input, through its validator against a session the input makes (firmware,
// unit, model and cached records). A validator may only complete the command
// and accept or refuse it with ValidationException; refusing lists at least
// one failure (or carries a message of its own); completing a completed
// command changes nothing; the same command gets the same verdict twice; the
// masked failure text differs from the plain one only where a secret is.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "device/command_validators.hpp"
#include "device/validation.hpp"
#include "fuzz/fuzzed_records.hpp"

namespace {

using namespace kt450;

void Require(bool condition) {
  if (!condition) std::abort();
}

struct Verdict {
  bool refused = false;
  std::string text;
  std::string masked;
  bool operator==(const Verdict&) const = default;
};

template <typename Validator, typename Command>
Verdict Judge(const Validator& validator, const Command& command) {
  try {
    validator.ValidateAndThrow(command);
  } catch (const ValidationException& error) {
    Require(!error.Errors().empty());
    return {true, error.what(), error.MaskedMessage()};
  }
  return {};
}

template <typename Validator, typename Command>
void Check(const IKT450Scope& scope, FuzzedDataProvider& input) {
  auto command = fuzzing::Make<Command>(input);
  std::optional<Validator> validator;
  try {
    validator.emplace(scope);
  } catch (const ValidationException& error) {
    // Only a validator that needs a record the session lacks refuses at once.
    Require(error.Errors().empty());
    return;
  }
  if constexpr (requires { validator->GetTransformedCommand(command); }) {
    Require(&validator->GetTransformedCommand(command) == &command);
    Command again = command;
    validator->GetTransformedCommand(again);
    Require(again == command);
  }
  const Verdict first = Judge(*validator, command);
  Require(Judge(*validator, command) == first);
  // Only the end of service carries PINs.
  if constexpr (!std::is_same_v<Command, EndServiceCommand>) Require(first.masked == first.text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const int which = input.ConsumeIntegralInRange(0, 6);
  const fuzzing::FuzzedScope scope(input);
  switch (which) {
    case 0: Check<CalibrateCommandValidator, CalibrateCommand>(scope, input); break;
    case 1: Check<EndServiceCommandValidator, EndServiceCommand>(scope, input); break;
    case 2: Check<SetAlternativesCommandValidator, SetAlternativesCommand>(scope, input); break;
    case 3: Check<SetConditionsCommandValidator, SetConditionsCommand>(scope, input); break;
    case 4: Check<SetConfigurationCommandValidator, SetConfigurationCommand>(scope, input); break;
    case 5: Check<SetDetailsCommandValidator, SetDetailsCommand>(scope, input); break;
    case 6: Check<SetGyroscopeCommandValidator, SetGyroscopeCommand>(scope, input); break;
  }
  return 0;
}
