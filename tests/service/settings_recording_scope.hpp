#pragma once
// A session for the settings import: it holds records like RecordsOnlyScope
// and records every load and write it is asked for, with the command it got.
// Each operation reports its own name as its one step; the operation named
// in `failing` raises `failure` after recording itself.

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "tests/model/records_only_scope.hpp"

namespace kt450::service::testing {

class SettingsRecordingScope : public RecordsOnlyScope {
 public:
  std::vector<std::string> calls;
  std::optional<SetConfigurationCommand> configurationCommand;
  std::optional<SetAlternativesCommand> alternativesCommand;
  std::optional<SetGyroscopeCommand> gyroscopeCommand;
  std::optional<SetConditionsCommand> conditionsCommand;
  std::optional<DateTime> time;
  std::optional<EndServiceCommand> endServiceCommand;

  std::string failing;
  std::exception_ptr failure;

  SettingsRecordingScope(std::uint8_t minor, KT450Variant variant) {
    firmware.VersionMajor = 4;
    firmware.VersionMinor = minor;
    details.Variant = variant;
  }

  Awaitable<void> LoadConfigurationAsync(StepProgress progress, CancellationToken) override {
    Perform("LoadConfigurationAsync", progress);
    co_return;
  }
  Awaitable<void> LoadConditionsAsync(StepProgress progress, CancellationToken) override {
    Perform("LoadConditionsAsync", progress);
    co_return;
  }
  Awaitable<void> LoadLastServiceAsync(StepProgress progress, CancellationToken) override {
    Perform("LoadLastServiceAsync", progress);
    co_return;
  }
  Awaitable<void> SetConfigurationAsync(SetConfigurationCommand command, StepProgress progress,
                                        CancellationToken) override {
    configurationCommand = command;
    Perform("SetConfigurationAsync", progress);
    co_return;
  }
  Awaitable<void> SetAlternativesAsync(SetAlternativesCommand command, StepProgress progress,
                                       CancellationToken) override {
    alternativesCommand = command;
    Perform("SetAlternativesAsync", progress);
    co_return;
  }
  Awaitable<void> SetGyroscopeAsync(SetGyroscopeCommand command, StepProgress progress,
                                    CancellationToken) override {
    gyroscopeCommand = command;
    Perform("SetGyroscopeAsync", progress);
    co_return;
  }
  Awaitable<void> SetConditionsAsync(SetConditionsCommand command, StepProgress progress,
                                     CancellationToken) override {
    conditionsCommand = command;
    Perform("SetConditionsAsync", progress);
    co_return;
  }
  Awaitable<void> SetTimeAsync(DateTime dateTime, DateTimeProgress progress,
                               CancellationToken) override {
    time = dateTime;
    Perform("SetTimeAsync", [&](std::string_view step) { progress(step, dateTime); });
    co_return;
  }
  Awaitable<void> EndServiceAsync(EndServiceCommand command, DateTimeProgress progress,
                                  CancellationToken) override {
    endServiceCommand = command;
    Perform("EndServiceAsync", [&](std::string_view step) { progress(step, command.ServiceTime); });
    co_return;
  }

 private:
  template <typename Progress>
  void Perform(const std::string& name, const Progress& progress) {
    calls.push_back(name);
    progress(name);
    if (name == failing) std::rethrow_exception(failure);
  }
};

}  // namespace kt450::service::testing
