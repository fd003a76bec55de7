#pragma once
// The open session with one interlock. Its record accessors are what the API
// returns; Model, FirmwareVersion and Details are always present, the others
// stay absent until read.

#include <optional>

#include "model/awaitable.hpp"
#include "model/bytes.hpp"
#include "model/cancellation.hpp"
#include "model/commands.hpp"
#include "model/date_time.hpp"
#include "model/progress.hpp"
#include "model/records.hpp"

namespace kt450 {

class IKT450Scope {
 public:
  virtual ~IKT450Scope() = default;

  virtual kt450::Model Model() const = 0;
  virtual const kt450::FirmwareVersion& FirmwareVersion() const = 0;
  virtual const kt450::Details& Details() const = 0;
  virtual Awaitable<void> RebootAsync(CancellationToken token) = 0;
  virtual const std::optional<kt450::Configuration>& Configuration() const = 0;
  virtual const std::optional<kt450::Conditions>& Conditions() const = 0;
  virtual const std::optional<kt450::Gyroscope>& Gyroscope() const = 0;
  virtual const std::optional<kt450::Alternatives>& Alternatives() const = 0;
  virtual const std::optional<Service>& LastService() const = 0;
  virtual const std::optional<kt450::Diagnostics>& Diagnostics() const = 0;
  virtual const std::optional<kt450::LanguageVersion>& LanguageVersion() const = 0;

  // Commands are taken by value: the coroutine frame keeps its own copy.
  virtual Awaitable<void> CalibrateAsync(CalibrateCommand command,
                                         CalibrationStatusCallback statusCallback,
                                         CalibrationResultCallback resultCallback,
                                         CancellationToken token) = 0;
  virtual Awaitable<void> UpdateFirmwareAsync(ByteSpan firmware, PercentageProgress progress,
                                              CancellationToken token) = 0;
  virtual Awaitable<void> DeleteLogHistoryAsync(PercentageProgress progress,
                                                CancellationToken token) = 0;
  virtual Awaitable<Log> LoadLogHistoryAsync(PercentageProgress progress,
                                             CancellationToken token) = 0;
  virtual Awaitable<void> LoadLanguagePackVersionAsync(StepProgress progress,
                                                       CancellationToken token) = 0;
  virtual Awaitable<void> LoadDiagnosticsAsync(DiagnosticsCommand command, StepProgress progress,
                                               CancellationToken token) = 0;
  virtual Awaitable<void> LoadConditionsAsync(StepProgress progress, CancellationToken token) = 0;
  virtual Awaitable<void> LoadConfigurationAsync(StepProgress progress,
                                                 CancellationToken token) = 0;
  virtual Awaitable<void> LoadGyroscopeAsync(StepProgress progress, CancellationToken token) = 0;
  virtual Awaitable<void> LoadLastServiceAsync(StepProgress progress, CancellationToken token) = 0;
  virtual Awaitable<void> LoadAlternativesAsync(StepProgress progress, CancellationToken token) = 0;
  virtual Awaitable<void> EndServiceAsync(EndServiceCommand command, DateTimeProgress progress,
                                          CancellationToken token) = 0;
  virtual Awaitable<void> UpdateLanguagePackAsync(ByteSpan languagePack,
                                                  PercentageProgress progress,
                                                  CancellationToken token) = 0;
  virtual Awaitable<void> SetConditionsAsync(SetConditionsCommand command, StepProgress progress,
                                             CancellationToken token) = 0;
  virtual Awaitable<void> SetConfigurationAsync(SetConfigurationCommand command,
                                                StepProgress progress, CancellationToken token) = 0;
  virtual Awaitable<void> SetDetailsAsync(SetDetailsCommand command, StepProgress progress,
                                          CancellationToken token) = 0;
  virtual Awaitable<void> SetGyroscopeAsync(SetGyroscopeCommand command, StepProgress progress,
                                            CancellationToken token) = 0;
  virtual Awaitable<void> SetAlternativesAsync(SetAlternativesCommand command,
                                               StepProgress progress, CancellationToken token) = 0;
  virtual Awaitable<void> SetTimeAsync(DateTime dateTime, DateTimeProgress progress,
                                       CancellationToken token) = 0;
  virtual Awaitable<void> DisposeAsync() = 0;
};

}  // namespace kt450
