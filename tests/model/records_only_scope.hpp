#pragma once
// A session that only holds records, for the tests of what reads a session
// through its accessors (the validators, the JSON session view). Its
// operations are never called.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <optional>
#include <stdexcept>

#include "model/ikt450_scope.hpp"

namespace kt450 {

class RecordsOnlyScope : public IKT450Scope {
 public:
  kt450::Model model = kt450::Model::OLED;
  kt450::FirmwareVersion firmware;
  kt450::Details details;
  std::optional<kt450::Configuration> configuration;
  std::optional<kt450::Conditions> conditions;
  std::optional<kt450::Gyroscope> gyroscope;
  std::optional<kt450::Alternatives> alternatives;
  std::optional<Service> lastService;
  std::optional<kt450::Diagnostics> diagnostics;
  std::optional<kt450::LanguageVersion> languageVersion;

  kt450::Model Model() const override { return model; }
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
  Awaitable<void> EndServiceAsync(EndServiceCommand, DateTimeProgress, CancellationToken) override {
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
  Awaitable<void> SetGyroscopeAsync(SetGyroscopeCommand, StepProgress, CancellationToken) override {
    Unused();
  }
  Awaitable<void> SetAlternativesAsync(SetAlternativesCommand, StepProgress,
                                       CancellationToken) override {
    Unused();
  }
  Awaitable<void> SetTimeAsync(DateTime, DateTimeProgress, CancellationToken) override { Unused(); }
  Awaitable<void> DisposeAsync() override { Unused(); }

 private:
  [[noreturn]] static void Unused() {
    throw std::logic_error("an operation of a session that only holds records");
  }
};

}  // namespace kt450
