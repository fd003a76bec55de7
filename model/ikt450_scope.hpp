#pragma once
// The open session with one interlock: the records it has read (see
// model/ikt450_records.hpp) and the operations that read and write them.

#include "model/awaitable.hpp"
#include "model/bytes.hpp"
#include "model/cancellation.hpp"
#include "model/commands.hpp"
#include "model/date_time.hpp"
#include "model/ikt450_records.hpp"
#include "model/progress.hpp"
#include "model/records.hpp"

namespace kt450 {

class IKT450Scope : public IKT450Records {
 public:
  virtual Awaitable<void> RebootAsync(CancellationToken token) = 0;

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
