#include "api_fixture.hpp"

#include <boost/asio/awaitable.hpp>
#include <stdexcept>

#include "contract/json_contract.hpp"
#include "service/app/minimal_api.hpp"
#include "service/host/json_text.hpp"

namespace kt450::service::testing {

namespace {

template <class T>
std::string Written(const T& value) {
  return WriteJson(value, JsonChannel::Http());
}

std::string Text(ByteSpan bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace

std::vector<std::string> ScriptedScope::Calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void ScriptedScope::Record(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

void ScriptedScope::RaiseFailure() {
  if (auto failure = std::exchange(Failure, nullptr)) std::rethrow_exception(failure);
}

void ScriptedScope::Run(std::string call, const StepProgress& progress) {
  const std::string name = call.substr(0, call.find(' '));
  Record(std::move(call));
  progress(name + " 1");
  progress(name + " 2");
  RaiseFailure();
}

void ScriptedScope::Run(std::string call, const DateTimeProgress& progress) {
  const std::string name = call.substr(0, call.find(' '));
  Record(std::move(call));
  progress(name + " 1", DateTime::Create(2020, 2, 3, 4, 5, 6));
  progress(name + " 2", std::nullopt);
  RaiseFailure();
}

void ScriptedScope::Run(std::string call, const PercentageProgress& progress) {
  const std::string name = call.substr(0, call.find(' '));
  Record(std::move(call));
  progress(name + " 1", 40);
  progress(name + " 2", std::nullopt);
  RaiseFailure();
}

Awaitable<Log> ScriptedScope::LoadLogHistoryAsync(PercentageProgress progress, CancellationToken) {
  Run("LoadLogHistoryAsync", progress);
  co_return History;
}

Awaitable<void> ScriptedScope::DeleteLogHistoryAsync(PercentageProgress progress,
                                                     CancellationToken) {
  co_return Run("DeleteLogHistoryAsync", progress);
}

Awaitable<void> ScriptedScope::UpdateFirmwareAsync(ByteSpan firmware, PercentageProgress progress,
                                                   CancellationToken) {
  Run("UpdateFirmwareAsync " + Text(firmware), progress);
  // The interlock now runs the new firmware.
  ++this->firmware.VersionMajor;
  co_return;
}

Awaitable<void> ScriptedScope::UpdateLanguagePackAsync(ByteSpan languagePack,
                                                       PercentageProgress progress,
                                                       CancellationToken) {
  co_return Run("UpdateLanguagePackAsync " + Text(languagePack), progress);
}

Awaitable<void> ScriptedScope::CalibrateAsync(CalibrateCommand command,
                                              CalibrationStatusCallback status,
                                              CalibrationResultCallback result, CancellationToken) {
  Record("CalibrateAsync " + Written(command));
  status(Status, 30);
  result(Outcome);
  RaiseFailure();
  co_return;
}

Awaitable<void> ScriptedScope::RebootAsync(CancellationToken) {
  Record("RebootAsync");
  RaiseFailure();
  co_return;
}

Awaitable<void> ScriptedScope::LoadLanguagePackVersionAsync(StepProgress progress,
                                                            CancellationToken) {
  co_return Run("LoadLanguagePackVersionAsync", progress, languageVersion);
}

Awaitable<void> ScriptedScope::LoadDiagnosticsAsync(DiagnosticsCommand command,
                                                    StepProgress progress, CancellationToken) {
  co_return Run("LoadDiagnosticsAsync " + Written(command), progress, diagnostics);
}

Awaitable<void> ScriptedScope::LoadConditionsAsync(StepProgress progress, CancellationToken) {
  co_return Run("LoadConditionsAsync", progress, conditions);
}

Awaitable<void> ScriptedScope::LoadConfigurationAsync(StepProgress progress, CancellationToken) {
  co_return Run("LoadConfigurationAsync", progress, configuration);
}

Awaitable<void> ScriptedScope::LoadGyroscopeAsync(StepProgress progress, CancellationToken) {
  co_return Run("LoadGyroscopeAsync", progress, gyroscope);
}

Awaitable<void> ScriptedScope::LoadLastServiceAsync(StepProgress progress, CancellationToken) {
  co_return Run("LoadLastServiceAsync", progress, lastService);
}

Awaitable<void> ScriptedScope::LoadAlternativesAsync(StepProgress progress, CancellationToken) {
  co_return Run("LoadAlternativesAsync", progress, alternatives);
}

Awaitable<void> ScriptedScope::EndServiceAsync(EndServiceCommand command, DateTimeProgress progress,
                                               CancellationToken) {
  co_return Run("EndServiceAsync " + Written(command), progress, lastService);
}

Awaitable<void> ScriptedScope::SetConditionsAsync(SetConditionsCommand command,
                                                  StepProgress progress, CancellationToken) {
  co_return Run("SetConditionsAsync " + Written(command), progress, conditions);
}

Awaitable<void> ScriptedScope::SetConfigurationAsync(SetConfigurationCommand command,
                                                     StepProgress progress, CancellationToken) {
  co_return Run("SetConfigurationAsync " + Written(command), progress, configuration);
}

Awaitable<void> ScriptedScope::SetDetailsAsync(SetDetailsCommand command, StepProgress progress,
                                               CancellationToken) {
  Run("SetDetailsAsync " + Written(command), progress);
  details.HandsetSerialNumber = "HS-WRITTEN";
  co_return;
}

Awaitable<void> ScriptedScope::SetGyroscopeAsync(SetGyroscopeCommand command, StepProgress progress,
                                                 CancellationToken) {
  co_return Run("SetGyroscopeAsync " + Written(command), progress, gyroscope);
}

Awaitable<void> ScriptedScope::SetAlternativesAsync(SetAlternativesCommand command,
                                                    StepProgress progress, CancellationToken) {
  co_return Run("SetAlternativesAsync " + Written(command), progress, alternatives);
}

Awaitable<void> ScriptedScope::SetTimeAsync(DateTime dateTime, DateTimeProgress progress,
                                            CancellationToken) {
  co_return Run("SetTimeAsync " + Written(dateTime), progress);
}

Awaitable<void> ScriptedScope::DisposeAsync() {
  ++Disposals;
  co_return;
}

Awaitable<std::shared_ptr<IKT450Scope>> ScriptedFactory::CreateScopeAsync(PortProgress progress,
                                                                          CancellationToken) {
  ++Searches;
  for (const auto& port : Ports) progress("SearchingForInterlockOn", port);
  Searched.Set();
  if (DuringSearch) co_await DuringSearch();
  if (Failure) std::rethrow_exception(Failure);
  co_return Found;
}

Awaitable<std::shared_ptr<IKT450Scope>> ScriptedFactory::RecoverInterlock(
    ByteSpan firmware, std::optional<std::string> identifier, RecoveryProgress progress,
    CancellationToken) {
  Recoveries.push_back("RecoverInterlock " + identifier.value_or("(none)") + " " + Text(firmware));
  progress("RecoverInterlock 1", identifier, 40);
  progress("RecoverInterlock 2", std::nullopt, 100);
  co_return Recovered;
}

TestHost::RouteMap WithMinimalApi(std::shared_ptr<IKT450Factory> factory) {
  return [factory](ServiceHost& host, TestHost&) {
    ServiceProvider& services = host.Api().Services();
    services.Add<IKT450Factory>(factory);
    services.Add(std::make_shared<JsonStringWriters>(ContractJsonStringWriters()));
    MinimalApi::UseMinimalApi(host);
  };
}

}  // namespace kt450::service::testing
