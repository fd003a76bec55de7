#pragma once
// The doubles behind the API's routes: a session that records each operation
// with what it was given, reports two steps through the progress it got and
// leaves the record it reads or writes, and a factory whose search reports a
// step per port and then returns, fails or finds nothing, as a test sets it.

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "model/kt450_factory.hpp"
#include "test_host.hpp"
#include "tests/model/records_only_scope.hpp"

namespace kt450::service::testing {

class ScriptedScope final : public RecordsOnlyScope {
 public:
  // "SetConfigurationAsync {"retest1":7}": the operation and its command or
  // date-time as the HTTP channel writes it.
  std::vector<std::string> Calls() const;
  std::atomic<int> Disposals{0};
  // Raised by the next operation after its steps, when set.
  std::exception_ptr Failure;

  Awaitable<void> RebootAsync(CancellationToken) override;
  Awaitable<void> LoadLanguagePackVersionAsync(StepProgress, CancellationToken) override;
  Awaitable<void> LoadDiagnosticsAsync(DiagnosticsCommand, StepProgress,
                                       CancellationToken) override;
  Awaitable<void> LoadConditionsAsync(StepProgress, CancellationToken) override;
  Awaitable<void> LoadConfigurationAsync(StepProgress, CancellationToken) override;
  Awaitable<void> LoadGyroscopeAsync(StepProgress, CancellationToken) override;
  Awaitable<void> LoadLastServiceAsync(StepProgress, CancellationToken) override;
  Awaitable<void> LoadAlternativesAsync(StepProgress, CancellationToken) override;
  Awaitable<void> EndServiceAsync(EndServiceCommand, DateTimeProgress, CancellationToken) override;
  Awaitable<void> SetConditionsAsync(SetConditionsCommand, StepProgress,
                                     CancellationToken) override;
  Awaitable<void> SetConfigurationAsync(SetConfigurationCommand, StepProgress,
                                        CancellationToken) override;
  Awaitable<void> SetDetailsAsync(SetDetailsCommand, StepProgress, CancellationToken) override;
  Awaitable<void> SetGyroscopeAsync(SetGyroscopeCommand, StepProgress, CancellationToken) override;
  Awaitable<void> SetAlternativesAsync(SetAlternativesCommand, StepProgress,
                                       CancellationToken) override;
  Awaitable<void> SetTimeAsync(DateTime, DateTimeProgress, CancellationToken) override;
  Awaitable<void> DisposeAsync() override;
  // Each reports "<name> 1" at 40 % and "<name> 2" without a percentage; the
  // uploads record their body as text, and a firmware upload that succeeds
  // raises the major version.
  Awaitable<Log> LoadLogHistoryAsync(PercentageProgress, CancellationToken) override;
  Awaitable<void> DeleteLogHistoryAsync(PercentageProgress, CancellationToken) override;
  Awaitable<void> UpdateFirmwareAsync(ByteSpan, PercentageProgress, CancellationToken) override;
  Awaitable<void> UpdateLanguagePackAsync(ByteSpan, PercentageProgress, CancellationToken) override;
  // Reports one status (30 seconds left) and one result.
  Awaitable<void> CalibrateAsync(CalibrateCommand, CalibrationStatusCallback,
                                 CalibrationResultCallback, CancellationToken) override;

  // What the log read returns.
  Log History{
      std::vector<Log::Row>{{DateTime::Create(2021, 5, 6, 7, 8, 9), LogEvent{}, 3, 4, true}},
      true,
      {{1, 2}}};
  // What the calibration reports.
  CalibrationStatus Status{};
  CalibrationResult Outcome{};

 private:
  void Run(std::string call, const PercentageProgress& progress);
  // Records the call, reports "<name> 1" and "<name> 2", and raises Failure.
  void Run(std::string call, const StepProgress& progress);
  void Run(std::string call, const DateTimeProgress& progress);
  // As above, then leaves `record` read.
  template <class Progress, class R>
  void Run(std::string call, const Progress& progress, std::optional<R>& record) {
    Run(std::move(call), progress);
    record = R{};
  }
  void Record(std::string call);
  void RaiseFailure();

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

class ScriptedFactory final : public IKT450Factory {
 public:
  std::vector<std::string> Ports{"/dev/ttyUSB0", "/dev/ttyS0"};
  // What a search ends with: Failure when set, else Found (null: nothing).
  std::shared_ptr<IKT450Scope> Found;
  std::exception_ptr Failure;
  std::atomic<int> Searches{0};
  // Set once a search has reported its steps, before it ends.
  Signal Searched;
  // Awaited by a search after its steps, when set: a test holds it there.
  std::function<Awaitable<void>()> DuringSearch;
  // What a recovery returns, and "RecoverInterlock <identifier> <body>" per call.
  std::shared_ptr<IKT450Scope> Recovered;
  std::vector<std::string> Recoveries;

  // Reports "SearchingForInterlockOn" with each port, then ends as set.
  Awaitable<std::shared_ptr<IKT450Scope>> CreateScopeAsync(PortProgress progress,
                                                           CancellationToken token) override;
  // Reports "RecoverInterlock 1" on the given port at 40 % and
  // "RecoverInterlock 2" on no port at 100 %, then returns Recovered.
  Awaitable<std::shared_ptr<IKT450Scope>> RecoverInterlock(ByteSpan, std::optional<std::string>,
                                                           RecoveryProgress,
                                                           CancellationToken) override;
  std::vector<std::string> GetIdentifiers() override { return Ports; }
};

// Registers `factory` and the program's JSON writers, and maps the API's
// routes. Give the host IsValidationException as its validation test.
TestHost::RouteMap WithMinimalApi(std::shared_ptr<IKT450Factory> factory);

}  // namespace kt450::service::testing
