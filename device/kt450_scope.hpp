#pragma once
// The open session with one interlock: its serial medium, its identity and the
// cache of the records read from it. Every public operation but DisposeAsync
// and the getters runs under the session lock; the internal steps take no lock
// of their own and rely on the operation that calls them.

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "device/async_lock.hpp"
#include "device/clock.hpp"
#include "model/communication_medium.hpp"
#include "model/frames.hpp"
#include "model/ikt450_scope.hpp"
#include "model/logger.hpp"
#include "model/parser.hpp"

namespace kt450 {

class KT450Scope final : public IKT450Scope {
 public:
  // The identity read by the connect sequence.
  struct BaseObjects {
    kt450::Details Details;
    kt450::FirmwareVersion FirmwareVersion;
    kt450::Model Model = kt450::Model::Unknown;
  };

  // `logger` may be null: then nothing is logged.
  KT450Scope(std::shared_ptr<ICommunicationMedium> medium, kt450::Model model,
             kt450::FirmwareVersion firmwareVersion, kt450::Details details,
             std::shared_ptr<ILogger> logger, std::shared_ptr<IClock> clock = SteadyClock());

  // Reads the identity over `medium` and opens a session on it. On failure no
  // session exists and the medium is still the caller's.
  static Awaitable<std::shared_ptr<KT450Scope>> CreateAsync(
      std::shared_ptr<ICommunicationMedium> medium, std::shared_ptr<ILogger> logger,
      PortProgress progress, CancellationToken token,
      std::shared_ptr<IClock> clock = SteadyClock());
  static Awaitable<BaseObjects> GetKT450BaseObjects(ICommunicationMedium& medium, ILogger* logger,
                                                    PortProgress progress, CancellationToken token);
  // Brings back an interlock that hangs in its boot loader on `medium`:
  // uploads `firmware`, waits for the restart and opens a session on what the
  // interlock then reports. The medium is the new session's; on failure it is
  // still the caller's.
  static Awaitable<std::shared_ptr<KT450Scope>> RecoverInterlock(
      ByteSpan firmware, std::shared_ptr<ICommunicationMedium> medium, PercentageProgress progress,
      std::shared_ptr<ILogger> logger, CancellationToken token,
      std::shared_ptr<IClock> clock = SteadyClock());
  // Waits until an interlock that was told to restart has gone quiet.
  static Awaitable<void> WaitUntilReboot(ICommunicationMedium& medium, KT450Variant unit,
                                         IClock& clock, CancellationToken token);
  // The length of a calibration status frame on this firmware;
  // NotSupportedException before 4.4.
  static int GetCalibrationBufferSize(const kt450::FirmwareVersion& firmwareVersion);

  kt450::Model Model() const override { return model_; }
  const kt450::FirmwareVersion& FirmwareVersion() const override { return firmwareVersion_; }
  const kt450::Details& Details() const override { return details_; }
  Awaitable<void> RebootAsync(CancellationToken token) override;
  const std::optional<kt450::Configuration>& Configuration() const override {
    return configuration_;
  }
  const std::optional<kt450::Conditions>& Conditions() const override { return conditions_; }
  const std::optional<kt450::Gyroscope>& Gyroscope() const override { return gyroscope_; }
  const std::optional<kt450::Alternatives>& Alternatives() const override { return alternatives_; }
  const std::optional<Service>& LastService() const override { return lastService_; }
  const std::optional<kt450::Diagnostics>& Diagnostics() const override { return diagnostics_; }
  const std::optional<kt450::LanguageVersion>& LanguageVersion() const override {
    return languageVersion_;
  }

  Awaitable<void> CalibrateAsync(CalibrateCommand command, CalibrationStatusCallback statusCallback,
                                 CalibrationResultCallback resultCallback,
                                 CancellationToken token) override;
  Awaitable<void> UpdateFirmwareAsync(ByteSpan firmware, PercentageProgress progress,
                                      CancellationToken token) override;
  Awaitable<void> DeleteLogHistoryAsync(PercentageProgress progress,
                                        CancellationToken token) override;
  Awaitable<Log> LoadLogHistoryAsync(PercentageProgress progress, CancellationToken token) override;
  Awaitable<void> LoadLanguagePackVersionAsync(StepProgress progress,
                                               CancellationToken token) override;
  Awaitable<void> LoadDiagnosticsAsync(DiagnosticsCommand command, StepProgress progress,
                                       CancellationToken token) override;
  Awaitable<void> LoadConditionsAsync(StepProgress progress, CancellationToken token) override;
  Awaitable<void> LoadConfigurationAsync(StepProgress progress, CancellationToken token) override;
  Awaitable<void> LoadGyroscopeAsync(StepProgress progress, CancellationToken token) override;
  Awaitable<void> LoadLastServiceAsync(StepProgress progress, CancellationToken token) override;
  Awaitable<void> LoadAlternativesAsync(StepProgress progress, CancellationToken token) override;
  Awaitable<void> EndServiceAsync(EndServiceCommand command, DateTimeProgress progress,
                                  CancellationToken token) override;
  Awaitable<void> UpdateLanguagePackAsync(ByteSpan languagePack, PercentageProgress progress,
                                          CancellationToken token) override;
  Awaitable<void> SetConditionsAsync(SetConditionsCommand command, StepProgress progress,
                                     CancellationToken token) override;
  Awaitable<void> SetConfigurationAsync(SetConfigurationCommand command, StepProgress progress,
                                        CancellationToken token) override;
  Awaitable<void> SetDetailsAsync(SetDetailsCommand command, StepProgress progress,
                                  CancellationToken token) override;
  Awaitable<void> SetGyroscopeAsync(SetGyroscopeCommand command, StepProgress progress,
                                    CancellationToken token) override;
  Awaitable<void> SetAlternativesAsync(SetAlternativesCommand command, StepProgress progress,
                                       CancellationToken token) override;
  Awaitable<void> SetTimeAsync(DateTime dateTime, DateTimeProgress progress,
                               CancellationToken token) override;
  Awaitable<void> DisposeAsync() override;

  // Internal steps: they run under the lock of the operation that calls them.
  // Never fails: a reboot that goes wrong is logged and the identity kept.
  Awaitable<void> InternalRebootAsync(CancellationToken token);
  Awaitable<void> InternalSetDetailsAsync(SetDetailsCommand command, StepProgress progress,
                                          CancellationToken token);
  // Waits until the interlock answers an info request again, within `limit`.
  Awaitable<void> PingUntilResponse(std::chrono::milliseconds limit, CancellationToken token);
  // Drops every cached record but the diagnostics.
  void Reset();

 private:
  // Writes a request frame and reads its reply.
  Awaitable<Bytes> ExchangeAsync(Bytes frame, const Frames::Exchange& exchange,
                                 CancellationToken token);
  // The texts and the pause of one of the four settings writes.
  struct SettingsWrite {
    std::string_view settingTemplate;
    std::string_view transformedTemplate;
    std::string_view firstStep;
    std::string_view secondStep;
    std::chrono::milliseconds delay;
    const Frames::Request& request;
  };
  // Validates, writes the frame, caches the merge, pauses and pings.
  template <typename Validator, typename Command, typename Record, typename BuildFrame,
            typename MergeRecord>
  Awaitable<void> SettingsWriteAsync(const SettingsWrite& write, Command command,
                                     StepProgress progress, CancellationToken token,
                                     std::optional<Record>& cache, BuildFrame buildFrame,
                                     MergeRecord merge);

  std::shared_ptr<ICommunicationMedium> medium_;
  std::shared_ptr<ILogger> logger_;
  std::shared_ptr<IClock> clock_;
  AsyncLock lock_;
  Parser parser_;

  kt450::Model model_;
  kt450::FirmwareVersion firmwareVersion_;
  kt450::Details details_;
  std::optional<kt450::Configuration> configuration_;
  std::optional<kt450::Conditions> conditions_;
  std::optional<kt450::Gyroscope> gyroscope_;
  std::optional<kt450::Alternatives> alternatives_;
  std::optional<Service> lastService_;
  std::optional<kt450::Diagnostics> diagnostics_;
  std::optional<kt450::LanguageVersion> languageVersion_;
};

}  // namespace kt450
