// The session core (construction, connect, reboot, ping, reset, disposal) and
// the cached reads. The writes live in kt450_scope_writes.cpp, the
// calibration in kt450_scope_calibration.cpp.

#include "device/kt450_scope.hpp"

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <exception>
#include <utility>

#include "device/kt450_helper.hpp"
#include "model/buffers.hpp"
#include "model/checksum.hpp"
#include "model/errors.hpp"
#include "model/frames.hpp"
#include "model/log_message.hpp"
#include "model/version.hpp"

namespace kt450 {
namespace {

using namespace std::chrono_literals;

bool AtLeast(const FirmwareVersion& firmware, int major, int minor) {
  return VersionExtensions::GreaterOrEqualTo(major, minor, firmware.VersionMajor,
                                             firmware.VersionMinor);
}

// The ping's own time limit passed between two tries; the inner error is the
// cancellation of its source.
[[noreturn]] void ThrowPingCancelled() {
  try {
    throw OperationCanceledException();
  } catch (const OperationCanceledException&) {
    std::throw_with_nested(TaskCanceledException("The task was canceled"));
  }
}

}  // namespace

KT450Scope::KT450Scope(std::shared_ptr<ICommunicationMedium> medium, kt450::Model model,
                       kt450::FirmwareVersion firmwareVersion, kt450::Details details,
                       std::shared_ptr<ILogger> logger, std::shared_ptr<IClock> clock)
    : medium_(std::move(medium)),
      logger_(std::move(logger)),
      clock_(std::move(clock)),
      parser_(logger_.get()),
      model_(model),
      firmwareVersion_(std::move(firmwareVersion)),
      details_(std::move(details)) {}

Awaitable<std::shared_ptr<KT450Scope>> KT450Scope::CreateAsync(
    std::shared_ptr<ICommunicationMedium> medium, std::shared_ptr<ILogger> logger,
    PortProgress progress, CancellationToken token, std::shared_ptr<IClock> clock) {
  BaseObjects base =
      co_await GetKT450BaseObjects(*medium, logger.get(), std::move(progress), token);
  co_return std::make_shared<KT450Scope>(std::move(medium), base.Model,
                                         std::move(base.FirmwareVersion), std::move(base.Details),
                                         std::move(logger), std::move(clock));
}

Awaitable<KT450Scope::BaseObjects> KT450Scope::GetKT450BaseObjects(ICommunicationMedium& medium,
                                                                   ILogger* logger,
                                                                   PortProgress progress,
                                                                   CancellationToken token) {
  const Parser parser(logger);
  BaseObjects base;
  base.Details = parser.ParseDetails(co_await KT450Helper::ExchangeAsync(
      medium, Buffers::GetDetailsFrame(), Frames::GetDetails, token));
  progress("InterlockFound", medium.PortName());
  base.FirmwareVersion = parser.ParseInfo(
      co_await KT450Helper::ExchangeAsync(medium, Buffers::GetInfoFrame(), Frames::GetInfo, token));
  base.Model = co_await KT450Helper::ResolveModel(medium, parser, base.Details.Variant,
                                                  base.FirmwareVersion, token);
  LogMessage(logger, LogLevel::Information,
             "Established connection with an {Model}, running {FirmwareVersion}, with "
             "DetailBuffer {Details}",
             base.Model, base.FirmwareVersion, base.Details);
  co_return base;
}

Awaitable<void> KT450Scope::WaitUntilReboot(ICommunicationMedium& medium, KT450Variant unit,
                                            IClock& clock, CancellationToken token) {
  co_await clock.Delay(2000ms, token);
  // The interlock repeats its last frame while it restarts; repeats must not
  // keep the wait going.
  const auto quietTime = unit == KT450Variant::Handset ? 2s : 4s;
  co_await medium.ReadUntilQuietAsync(quietTime, true, token);
  co_await medium.FlushAsync(token);
}

Awaitable<void> KT450Scope::RebootAsync(CancellationToken token) {
  LogMessage(logger_.get(), LogLevel::Information, "Rebooting interlock");
  const auto entry = co_await lock_.LockAsync(token);
  co_await InternalRebootAsync(token);
}

Awaitable<void> KT450Scope::InternalRebootAsync(CancellationToken token) {
  // The procedures that end in a reboot (calibration, language pack) must not
  // fail in it, so every error ends here; the identity then keeps its values.
  try {
    co_await medium_->WriteAsync(Buffers::RebootFrame(), Frames::Reboot.WriteLimit, token);
    co_await WaitUntilReboot(*medium_, details_.Variant, *clock_, token);
    BaseObjects base = co_await GetKT450BaseObjects(
        *medium_, logger_.get(), [](std::string_view, std::optional<std::string_view>) {}, token);
    details_ = std::move(base.Details);
    model_ = base.Model;
    firmwareVersion_ = std::move(base.FirmwareVersion);
  } catch (const std::exception& error) {
    LogMessage(logger_.get(), LogLevel::Error, error, "Unable to send reboot signal");
  } catch (...) {
    LogMessage(logger_.get(), LogLevel::Error, "Unable to send reboot signal");
  }
}

Awaitable<void> KT450Scope::PingUntilResponse(std::chrono::milliseconds limit,
                                              CancellationToken token) {
  constexpr std::chrono::milliseconds pauseCap = 4000ms;
  std::chrono::milliseconds tryTimeout = 150ms;
  co_await clock_->Delay(150ms, token);
  const auto source = co_await clock_->StartTimeLimit(token, limit);
  for (;;) {
    if (source->IsCancellationRequested()) ThrowPingCancelled();
    try {
      co_await medium_->WriteAsync(Buffers::GetInfoFrame(), tryTimeout, source->Token());
      // Only proves that an info reply came; the identity is not touched.
      parser_.ParseInfo(co_await medium_->ReadUntilCRCAsync(Frames::GetInfo.Reply.MinimumLength,
                                                            tryTimeout, source->Token()));
      co_await medium_->ReadUntilQuietAsync(100ms, false, token);
      co_return;
    } catch (...) {
      LogMessage(logger_.get(), LogLevel::Information, "Not ready yet");
    }
    co_await clock_->Delay(std::min(tryTimeout, pauseCap) / 2, source->Token());
    tryTimeout *= 2;
  }
}

void KT450Scope::Reset() {
  LogMessage(logger_.get(), LogLevel::Information, "Resetting Interlocks API settings cache");
  configuration_.reset();
  conditions_.reset();
  gyroscope_.reset();
  alternatives_.reset();
  lastService_.reset();
  languageVersion_.reset();
}

Awaitable<void> KT450Scope::DisposeAsync() { co_await medium_->DisposeAsync(); }

Awaitable<Bytes> KT450Scope::ExchangeAsync(Bytes frame, const Frames::Exchange& exchange,
                                           CancellationToken token) {
  return KT450Helper::ExchangeAsync(*medium_, std::move(frame), exchange, token);
}

Awaitable<void> KT450Scope::LoadConfigurationAsync(StepProgress progress, CancellationToken token) {
  const auto entry = co_await lock_.LockAsync(token);
  if (configuration_) co_return;
  progress("LoadingConfiguration");
  configuration_ = parser_.ParseConfiguration(
      co_await ExchangeAsync(Buffers::GetConfigurationFrame(), Frames::GetConfiguration, token),
      firmwareVersion_);
  progress("ConfigurationLoaded");
}

Awaitable<void> KT450Scope::LoadConditionsAsync(StepProgress progress, CancellationToken token) {
  const auto entry = co_await lock_.LockAsync(token);
  progress("LoadingConditions");
  if (conditions_) co_return;
  if (!AtLeast(firmwareVersion_, 4, 10)) {
    throw NotSupportedException("Version must be 4.10 or higher to use this feature");
  }
  conditions_ = parser_.ParseConditions(
      co_await ExchangeAsync(Buffers::GetConditionsFrame(), Frames::GetConditions, token),
      firmwareVersion_);
  progress("ConditionsLoaded");
}

Awaitable<void> KT450Scope::LoadAlternativesAsync(StepProgress progress, CancellationToken token) {
  const auto entry = co_await lock_.LockAsync(token);
  if (alternatives_) co_return;
  progress("LoadingOptions");
  alternatives_ = parser_.ParseAlternatives(
      co_await ExchangeAsync(Buffers::GetAlternativesFrame(), Frames::GetAlternatives, token));
  progress("OptionsLoaded");
}

Awaitable<void> KT450Scope::LoadGyroscopeAsync(StepProgress progress, CancellationToken token) {
  const auto entry = co_await lock_.LockAsync(token);
  if (gyroscope_) co_return;
  progress("LoadingGyroscope");
  if (details_.Variant != KT450Variant::Controlbox) {
    throw NotSupportedException("Only controlboxes allow loading the gyroscope");
  }
  gyroscope_ = parser_.ParseGyroscope(
      co_await ExchangeAsync(Buffers::GetGyroscopeFrame(), Frames::GetGyroscope, token));
  progress("GyroscopeLoaded");
}

Awaitable<void> KT450Scope::LoadLastServiceAsync(StepProgress progress, CancellationToken token) {
  const auto entry = co_await lock_.LockAsync(token);
  if (lastService_) co_return;
  progress("LoadingLastService");
  lastService_ = parser_.ParseService(
      co_await ExchangeAsync(Buffers::GetLastServiceFrame(), Frames::GetLastService, token));
  progress("LastServiceLoaded");
}

Awaitable<void> KT450Scope::LoadLanguagePackVersionAsync(StepProgress progress,
                                                         CancellationToken token) {
  const auto entry = co_await lock_.LockAsync(token);
  progress("CheckLanguagePack");
  if (languageVersion_) co_return;
  if (!AtLeast(firmwareVersion_, 4, 14)) {
    throw NotSupportedException("LanguagePack is only available in 4.14 and later");
  }
  if (model_ != kt450::Model::OLED) {
    throw NotSupportedException("LanguagePack is only available for OLED devices");
  }
  const Bytes query = ChecksumHelper::AppendChecksum(Buffers::LanguageVersionQuery());
  languageVersion_ = Parser::ParseLanguagePackVersion(
      co_await ExchangeAsync(query, Frames::GetLanguageVersion, token));
}

Awaitable<void> KT450Scope::LoadDiagnosticsAsync(DiagnosticsCommand command, StepProgress,
                                                 CancellationToken token) {
  const auto entry = co_await lock_.LockAsync(token);
  const Bytes request = Buffers::GetDiagnosticsCommand(command.ShouldBuzz, command.ShouldRelay);
  diagnostics_ =
      parser_.ParseDiagnostics(co_await ExchangeAsync(request, Frames::GetDiagnostics, token));
}

}  // namespace kt450
