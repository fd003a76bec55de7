// The writes of settings, details, clock and end of service. Each validates
// its command, sends one frame without reading a reply, records what it sent
// in the cache, pauses while the interlock stores it and then waits until the
// interlock answers again.

#include <boost/asio/awaitable.hpp>
#include <boost/mp11/algorithm.hpp>
#include <exception>
#include <type_traits>
#include <utility>

#include "device/command_validators.hpp"
#include "device/kt450_scope.hpp"
#include "device/validation.hpp"
#include "model/buffers.hpp"
#include "model/errors.hpp"
#include "model/log_message.hpp"
#include "model/to_string.hpp"
#include "model/version.hpp"

namespace kt450 {
namespace {

using namespace std::chrono_literals;

constexpr auto WriteTimeout = 2s;
constexpr auto PingLimit = 10s;

// Transforms and validates a command as every write does. A cancellation on
// the way is reported as the write's own, with the cause kept inside it; a
// rejected command and every other error pass unchanged.
template <typename Validator, typename Command, typename LogTransformed>
Command TransformAndValidate(const Validator& validator, Command command,
                             LogTransformed logTransformed, const CancellationToken& token) {
  try {
    validator.GetTransformedCommand(command);
    logTransformed(command);
    validator.ValidateAndThrow(command, token);
  } catch (const OperationCanceledException&) {
    std::throw_with_nested(TaskCanceledException("Task was canceled"));
  }
  return command;
}

// The merge of a written member into the cached record: the command's value,
// else the cached one, else zero.
template <typename T, typename Record>
T Merge(const std::optional<T>& sent, const std::optional<Record>& cache, T Record::*member) {
  if (sent) return *sent;
  if (cache) return (*cache).*member;
  return T{};
}

// The same for a member that the record keeps optional: absent stays absent.
template <typename T, typename Record>
std::optional<T> Merge(const std::optional<T>& sent, const std::optional<Record>& cache,
                       std::optional<T> Record::*member) {
  if (sent) return sent;
  if (cache) return (*cache).*member;
  return std::nullopt;
}

// The command's printable form with the PINs masked: log lines never show
// them.
std::string Masked(const EndServiceCommand& command) {
  std::string text(RecordTraits<EndServiceCommand>::Name);
  text += " { ";
  bool first = true;
  boost::mp11::mp_for_each<RecordMembers<EndServiceCommand>>([&](auto member) {
    if (!first) text += ", ";
    first = false;
    const std::string_view name = member.name;
    text += name;
    text += " = ";
    const auto& value = command.*member.pointer;
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(value)>,
                                 std::optional<std::int16_t>>) {
      if (name == "Pincode" || name == "EnginePincode") {
        if (value) text += MaskedSecret;
        return;
      }
    }
    text += ToString(value);
  });
  text += " }";
  return text;
}

}  // namespace

template <typename Validator, typename Command, typename Record, typename BuildFrame,
          typename MergeRecord>
Awaitable<void> KT450Scope::SettingsWriteAsync(const SettingsWrite& write, Command command,
                                               StepProgress progress, CancellationToken token,
                                               std::optional<Record>& cache,
                                               BuildFrame buildFrame, MergeRecord merge) {
  LogMessage(logger_.get(), LogLevel::Information, write.settingTemplate, command);
  const auto entry = co_await lock_.LockAsync(token);
  const Validator validator(*this);
  command = TransformAndValidate(
      validator, std::move(command),
      [&](const Command& transformed) {
        LogMessage(logger_.get(), LogLevel::Information, write.transformedTemplate, transformed);
      },
      token);
  progress(write.firstStep);
  co_await medium_->WriteAsync(buildFrame(command), WriteTimeout, token);
  cache = merge(command);
  progress(write.secondStep);
  co_await clock_->Delay(write.delay, token);
  co_await PingUntilResponse(PingLimit, token);
}

Awaitable<void> KT450Scope::SetConditionsAsync(SetConditionsCommand command,
                                               StepProgress progress, CancellationToken token) {
  static constexpr SettingsWrite write{"Setting conditions with command {Command}",
                                       "Transformed conditions with command {Command}",
                                       "SettingConditions", "ConditionsSet", 105ms};
  co_await SettingsWriteAsync<SetConditionsCommandValidator>(
      write, std::move(command), std::move(progress), token, conditions_,
      [](const SetConditionsCommand& c) {
        return Buffers::GetSetConditionCommand(
            c.Mode.value(), c.TimeRetest.value(), c.Bypass.value(), c.NoPower.value(),
            c.RetestRefuse.value(), c.RetestFail.value(), c.StartFail.value(), c.CalibrationLevel,
            c.TimeRetest2, c.AllowedTimeBlock, c.Gprs, c.RetestRequiredAfterEngineIsTurnedOff,
            c.NeedBreathTestDuringOverridePeriod);
      },
      [this](const SetConditionsCommand& c) {
        const auto& cache = conditions_;
        kt450::Conditions merged;
        merged.Mode = Merge(c.Mode, cache, &Conditions::Mode);
        merged.TimeRetest = Merge(c.TimeRetest, cache, &Conditions::TimeRetest);
        // A retest time of 0 is cached as 6; the frame carries the 0.
        if (merged.TimeRetest == 0) merged.TimeRetest = 6;
        merged.Bypass = Merge(c.Bypass, cache, &Conditions::Bypass);
        merged.NoPower = Merge(c.NoPower, cache, &Conditions::NoPower);
        merged.RetestRefuse = Merge(c.RetestRefuse, cache, &Conditions::RetestRefuse);
        merged.RetestFail = Merge(c.RetestFail, cache, &Conditions::RetestFail);
        merged.StartFail = Merge(c.StartFail, cache, &Conditions::StartFail);
        merged.CalibrationLevel = Merge(c.CalibrationLevel, cache, &Conditions::CalibrationLevel);
        merged.TimeRetest2 = Merge(c.TimeRetest2, cache, &Conditions::TimeRetest2);
        merged.Gprs = Merge(c.Gprs, cache, &Conditions::Gprs);
        merged.AllowedTimeBlock = Merge(c.AllowedTimeBlock, cache, &Conditions::AllowedTimeBlock);
        merged.RetestRequiredAfterEngineIsTurnedOff =
            Merge(c.RetestRequiredAfterEngineIsTurnedOff, cache,
                  &Conditions::RetestRequiredAfterEngineIsTurnedOff);
        merged.NeedBreathTestDuringOverridePeriod =
            Merge(c.NeedBreathTestDuringOverridePeriod, cache,
                  &Conditions::NeedBreathTestDuringOverridePeriod);
        return merged;
      });
}

Awaitable<void> KT450Scope::SetConfigurationAsync(SetConfigurationCommand command,
                                                  StepProgress progress,
                                                  CancellationToken token) {
  static constexpr SettingsWrite write{"Setting configuration with command {Command}",
                                       "Transformed configuration with command {Command}",
                                       "SettingConfiguration", "ConfigurationSet", 460ms};
  co_await SettingsWriteAsync<SetConfigurationCommandValidator>(
      write, std::move(command), std::move(progress), token, configuration_,
      [](const SetConfigurationCommand& c) {
        return Buffers::GetSetConfigurationCommand(
            c.DataStorage.value(), c.Retest1.value(), c.Retest2.value(), c.MultiRetest1.value(),
            c.MultiRetest2.value(), c.FirstBlockingTime.value(), c.SecondBlockingTime.value(),
            c.EarlyServiceRecall, c.StartPeriod.value(), c.RestartPeriod.value(),
            c.LockOut.value(), c.LockOutWarning.value(), c.Circumvention.value(),
            c.EarlyServiceReset.value(), c.OEMVersion.value(), c.CorvaneOption.value());
      },
      [this](const SetConfigurationCommand& c) {
        using R = kt450::Configuration;
        const auto& cache = configuration_;
        R merged;
        merged.DataStorage = Merge(c.DataStorage, cache, &R::DataStorage);
        merged.Retest1 = Merge(c.Retest1, cache, &R::Retest1);
        merged.Retest2 = Merge(c.Retest2, cache, &R::Retest2);
        merged.MultiRetest1 = Merge(c.MultiRetest1, cache, &R::MultiRetest1);
        merged.MultiRetest2 = Merge(c.MultiRetest2, cache, &R::MultiRetest2);
        merged.FirstBlockingTime = Merge(c.FirstBlockingTime, cache, &R::FirstBlockingTime);
        merged.SecondBlockingTime = Merge(c.SecondBlockingTime, cache, &R::SecondBlockingTime);
        merged.EarlyServiceRecall = Merge(c.EarlyServiceRecall, cache, &R::EarlyServiceRecall);
        merged.StartPeriod = Merge(c.StartPeriod, cache, &R::StartPeriod);
        merged.RestartPeriod = Merge(c.RestartPeriod, cache, &R::RestartPeriod);
        merged.LockOut = Merge(c.LockOut, cache, &R::LockOut);
        merged.LockOutWarning = Merge(c.LockOutWarning, cache, &R::LockOutWarning);
        merged.Circumvention = Merge(c.Circumvention, cache, &R::Circumvention);
        merged.EarlyServiceReset = Merge(c.EarlyServiceReset, cache, &R::EarlyServiceReset);
        merged.OEMVersion = Merge(c.OEMVersion, cache, &R::OEMVersion);
        merged.CorvaneOption = Merge(c.CorvaneOption, cache, &R::CorvaneOption);
        return merged;
      });
}

Awaitable<void> KT450Scope::SetAlternativesAsync(SetAlternativesCommand command,
                                                 StepProgress progress, CancellationToken token) {
  static constexpr SettingsWrite write{"Setting alternatives with command {Command}",
                                       "Transformed alternatives with command {Command}",
                                       "SettingOptions", "OptionsSet", 260ms};
  co_await SettingsWriteAsync<SetAlternativesCommandValidator>(
      write, std::move(command), std::move(progress), token, alternatives_,
      [](const SetAlternativesCommand& c) {
        return Buffers::GetSetAlternativesCommand(c.TestUnit.value(), c.TestMode.value(),
                                                  c.AlarmDensity.value(), c.BlowAmount.value(),
                                                  c.ServiceFix.value());
      },
      [this](const SetAlternativesCommand& c) {
        using R = kt450::Alternatives;
        const auto& cache = alternatives_;
        R merged;
        merged.TestUnit = Merge(c.TestUnit, cache, &R::TestUnit);
        merged.TestMode = Merge(c.TestMode, cache, &R::TestMode);
        merged.AlarmDensity = Merge(c.AlarmDensity, cache, &R::AlarmDensity);
        merged.BlowAmount = Merge(c.BlowAmount, cache, &R::BlowAmount);
        merged.ServiceFix = Merge(c.ServiceFix, cache, &R::ServiceFix);
        return merged;
      });
}

Awaitable<void> KT450Scope::SetGyroscopeAsync(SetGyroscopeCommand command, StepProgress progress,
                                              CancellationToken token) {
  static constexpr SettingsWrite write{"Setting gyroscope with command {Command}",
                                       "Transformed gyroscope with command {Command}",
                                       "SettingGyroscope", "GyroscopeSet", 140ms};
  co_await SettingsWriteAsync<SetGyroscopeCommandValidator>(
      write, std::move(command), std::move(progress), token, gyroscope_,
      [](const SetGyroscopeCommand& c) {
        return Buffers::GetSetGyroCommand(static_cast<std::uint8_t>(c.Sensitivity.value()), 200,
                                          0, 20, 5);
      },
      [this](const SetGyroscopeCommand& c) {
        return kt450::Gyroscope{Merge(c.Sensitivity, gyroscope_, &Gyroscope::Sensitivity)};
      });
}

Awaitable<void> KT450Scope::SetDetailsAsync(SetDetailsCommand command, StepProgress progress,
                                            CancellationToken token) {
  const auto entry = co_await lock_.LockAsync(token);
  co_await InternalSetDetailsAsync(std::move(command), std::move(progress), token);
}

Awaitable<void> KT450Scope::InternalSetDetailsAsync(SetDetailsCommand command,
                                                    StepProgress progress,
                                                    CancellationToken token) {
  LogMessage(logger_.get(), LogLevel::Information, "Setting details with command {Command}",
             command);
  const SetDetailsCommandValidator validator(*this);
  command = TransformAndValidate(
      validator, std::move(command),
      [this](const SetDetailsCommand& transformed) {
        LogMessage(logger_.get(), LogLevel::Information,
                   "Transformed details with command {Command}", transformed);
      },
      token);
  progress("SettingDetails");
  co_await medium_->WriteAsync(
      Buffers::GetSetDetailsCommand(command.HandsetSerialNumber.value(),
                                    command.ControlboxSerialNumber.value(),
                                    command.ProgramVariant.value(), command.Change.value()),
      WriteTimeout, token);
  kt450::Details written = details_;
  written.HandsetSerialNumber = Merge(command.HandsetSerialNumber, std::optional(details_),
                                      &Details::HandsetSerialNumber);
  written.ControlboxSerialNumber = Merge(command.ControlboxSerialNumber, std::optional(details_),
                                         &Details::ControlboxSerialNumber);
  written.ProgramVariant =
      Merge(command.ProgramVariant, std::optional(details_), &Details::ProgramVariant);
  written.Change = Merge(command.Change, std::optional(details_), &Details::Change);
  details_ = std::move(written);
  Reset();
  co_await clock_->Delay(details_.Variant == KT450Variant::Controlbox ? 1500ms : 1000ms, token);
  co_await PingUntilResponse(PingLimit, token);
  progress("DetailsSet");
}

Awaitable<void> KT450Scope::SetTimeAsync(DateTime dateTime, DateTimeProgress progress,
                                         CancellationToken token) {
  LogMessage(logger_.get(), LogLevel::Information, "Setting time to {Time}", dateTime);
  const auto entry = co_await lock_.LockAsync(token);
  progress("UpdateTimeStamp", std::nullopt);
  co_await medium_->WriteAsync(Buffers::GetSetTimeBuffer(dateTime), 1s, token);
  progress("NewTimeStampSetTo", dateTime);
  co_await clock_->Delay(152ms, token);
  co_await PingUntilResponse(PingLimit, token);
}

Awaitable<void> KT450Scope::EndServiceAsync(EndServiceCommand command, DateTimeProgress progress,
                                            CancellationToken token) {
  LogMessage(logger_.get(), LogLevel::Information, "Ending service with command {Command}",
             Masked(command));
  const auto entry = co_await lock_.LockAsync(token);
  progress("EndingService", std::nullopt);
  const EndServiceCommandValidator validator(*this);
  command = TransformAndValidate(
      validator, std::move(command),
      [this](const EndServiceCommand& transformed) {
        LogMessage(logger_.get(), LogLevel::Information,
                   "Transformed ending service with command {Command}", Masked(transformed));
      },
      token);
  const ServiceVariant variant = command.Variant.value();
  co_await medium_->WriteAsync(
      Buffers::GetSetEndServiceCommand(command.Pincode.value(), command.OverridePincodeTime.value(),
                                       command.OverridePincodeActive.value(),
                                       command.EnginePincode ? std::optional<std::int32_t>(
                                                                   *command.EnginePincode)
                                                             : std::nullopt,
                                       command.EnginePincodeActive, command.ServiceTime, variant),
      WriteTimeout, token);

  Service service;
  service.Pincode = Merge(command.Pincode, lastService_, &Service::Pincode);
  service.OverridePincodeTime =
      Merge(command.OverridePincodeTime, lastService_, &Service::OverridePincodeTime);
  // Follows the time that was sent, not the flag.
  service.OverridePincodeActive = service.OverridePincodeTime != 0;
  service.EnginePincode = Merge(command.EnginePincode, lastService_, &Service::EnginePincode);
  service.EnginePincodeActive =
      Merge(command.EnginePincodeActive, lastService_, &Service::EnginePincodeActive);
  if (variant == ServiceVariant::Service) service.ServiceTime = command.ServiceTime;
  lastService_ = std::move(service);

  if (variant == ServiceVariant::Service) {
    const bool keptByUnit = details_.Variant != KT450Variant::Handset &&
                            VersionExtensions::GreaterOrEqualTo(
                                4, 15, firmwareVersion_.VersionMajor, firmwareVersion_.VersionMinor);
    firmwareVersion_.LastServiceDate = keptByUnit ? DateTime() : command.ServiceTime;
  }
  if (configuration_) {
    configuration_->EarlyServiceReset =
        variant == ServiceVariant::Service || variant == ServiceVariant::ExtraSerice;
  }
  progress("ServiceEnded", command.ServiceTime);
  co_await clock_->Delay(292ms, token);
  co_await PingUntilResponse(PingLimit, token);
}

}  // namespace kt450
