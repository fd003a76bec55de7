#pragma once
// A session that holds only what the validators read: the firmware version,
// the details and the cached records. Its operations are never called.

#include <gtest/gtest.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "device/validation.hpp"
#include "model/kt450_scope.hpp"

// The case tables name only the members a case sets; the others keep their
// defaults (absent), which is the point of those cases.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace kt450::validation_test {

class FakeScope final : public IKT450Scope {
 public:
  FakeScope(std::uint8_t major, std::uint8_t minor) {
    firmware.VersionMajor = major;
    firmware.VersionMinor = minor;
  }

  kt450::FirmwareVersion firmware;
  kt450::Details details;
  std::optional<kt450::Configuration> configuration;
  std::optional<kt450::Conditions> conditions;
  std::optional<kt450::Gyroscope> gyroscope;
  std::optional<kt450::Alternatives> alternatives;
  std::optional<Service> lastService;
  std::optional<kt450::Diagnostics> diagnostics;
  std::optional<kt450::LanguageVersion> languageVersion;

  kt450::Model Model() const override { return Model::OLED; }
  const kt450::FirmwareVersion& FirmwareVersion() const override { return firmware; }
  const kt450::Details& Details() const override { return details; }
  const std::optional<kt450::Configuration>& Configuration() const override {
    return configuration;
  }
  const std::optional<kt450::Conditions>& Conditions() const override { return conditions; }
  const std::optional<kt450::Gyroscope>& Gyroscope() const override { return gyroscope; }
  const std::optional<kt450::Alternatives>& Alternatives() const override { return alternatives; }
  const std::optional<Service>& LastService() const override { return lastService; }
  const std::optional<kt450::Diagnostics>& Diagnostics() const override { return diagnostics; }
  const std::optional<kt450::LanguageVersion>& LanguageVersion() const override {
    return languageVersion;
  }

  Awaitable<void> RebootAsync(CancellationToken) override { Unused(); }
  Awaitable<void> CalibrateAsync(CalibrateCommand, CalibrationStatusCallback,
                                 CalibrationResultCallback, CancellationToken) override {
    Unused();
  }
  Awaitable<void> UpdateFirmwareAsync(ByteSpan, PercentageProgress, CancellationToken) override {
    Unused();
  }
  Awaitable<void> DeleteLogHistoryAsync(PercentageProgress, CancellationToken) override {
    Unused();
  }
  Awaitable<Log> LoadLogHistoryAsync(PercentageProgress, CancellationToken) override { Unused(); }
  Awaitable<void> LoadLanguagePackVersionAsync(StepProgress, CancellationToken) override {
    Unused();
  }
  Awaitable<void> LoadDiagnosticsAsync(DiagnosticsCommand, StepProgress,
                                       CancellationToken) override {
    Unused();
  }
  Awaitable<void> LoadConditionsAsync(StepProgress, CancellationToken) override { Unused(); }
  Awaitable<void> LoadConfigurationAsync(StepProgress, CancellationToken) override { Unused(); }
  Awaitable<void> LoadGyroscopeAsync(StepProgress, CancellationToken) override { Unused(); }
  Awaitable<void> LoadLastServiceAsync(StepProgress, CancellationToken) override { Unused(); }
  Awaitable<void> LoadAlternativesAsync(StepProgress, CancellationToken) override { Unused(); }
  Awaitable<void> EndServiceAsync(EndServiceCommand, DateTimeProgress,
                                  CancellationToken) override {
    Unused();
  }
  Awaitable<void> UpdateLanguagePackAsync(ByteSpan, PercentageProgress,
                                          CancellationToken) override {
    Unused();
  }
  Awaitable<void> SetConditionsAsync(SetConditionsCommand, StepProgress,
                                     CancellationToken) override {
    Unused();
  }
  Awaitable<void> SetConfigurationAsync(SetConfigurationCommand, StepProgress,
                                        CancellationToken) override {
    Unused();
  }
  Awaitable<void> SetDetailsAsync(SetDetailsCommand, StepProgress, CancellationToken) override {
    Unused();
  }
  Awaitable<void> SetGyroscopeAsync(SetGyroscopeCommand, StepProgress,
                                    CancellationToken) override {
    Unused();
  }
  Awaitable<void> SetAlternativesAsync(SetAlternativesCommand, StepProgress,
                                       CancellationToken) override {
    Unused();
  }
  Awaitable<void> SetTimeAsync(DateTime, DateTimeProgress, CancellationToken) override {
    Unused();
  }
  Awaitable<void> DisposeAsync() override { Unused(); }

 private:
  [[noreturn]] static void Unused() { throw std::logic_error("not part of the validation fixture"); }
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
std::string TransformAndValidate(const IKT450Scope& scope, Command& command) {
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
Command Transformed(const IKT450Scope& scope, Command command) {
  Validator validator(scope);
  EXPECT_EQ(&validator.GetTransformedCommand(command), &command);
  return command;
}

}  // namespace kt450::validation_test
