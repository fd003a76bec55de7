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
#include "model/frames.hpp"
#include "model/is_optional.hpp"
#include "model/log_message.hpp"
#include "model/to_string.hpp"
#include "model/version.hpp"

namespace kt450 {
namespace {

using namespace std::chrono_literals;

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

// The record that a write leaves in the cache: each member of the record
// takes the command's member of the same name when that holds a value, else
// the cached record's value, else zero (absent for an optional member). The
// command and the record share their member names, so one rule serves every
// write; the writes apply their special cases afterwards.
template <typename Record, typename Command>
Record Merge(const Command& command, const std::optional<Record>& cache) {
  Record merged;
  boost::mp11::mp_for_each<RecordMembers<Record>>([&](auto recordMember) {
    auto& target = merged.*recordMember.pointer;
    using Target = std::remove_cvref_t<decltype(target)>;
    if (cache) target = (*cache).*recordMember.pointer;
    boost::mp11::mp_for_each<RecordMembers<Command>>([&](auto commandMember) {
      constexpr std::string_view recordName = decltype(recordMember)::name;
      constexpr std::string_view commandName = decltype(commandMember)::name;
      if constexpr (recordName == commandName) {
        const auto& sent = command.*commandMember.pointer;
        using Sent = std::remove_cvref_t<decltype(sent)>;
        if constexpr (IsOptional<Sent>) {
          static_assert(std::is_constructible_v<Target, typename Sent::value_type>);
          if (sent) target = Target(*sent);
        } else {
          static_assert(std::is_constructible_v<Target, Sent>);
          target = Target(sent);
        }
      }
    });
  });
  return merged;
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
                                               std::optional<Record>& cache, BuildFrame buildFrame,
                                               MergeRecord merge) {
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
  co_await medium_->WriteAsync(buildFrame(command), write.request.WriteLimit, token);
  cache = merge(command);
  progress(write.secondStep);
  co_await clock_->Delay(write.delay, token);
  co_await PingUntilResponse(PingLimit, token);
}

Awaitable<void> KT450Scope::SetConditionsAsync(SetConditionsCommand command, StepProgress progress,
                                               CancellationToken token) {
  static constexpr SettingsWrite write{"Setting conditions with command {Command}",
                                       "Transformed conditions with command {Command}",
                                       "SettingConditions",
                                       "ConditionsSet",
                                       105ms,
                                       Frames::SetConditions};
  co_await SettingsWriteAsync<SetConditionsCommandValidator>(
      write, std::move(command), std::move(progress), token, conditions_,
      [](const SetConditionsCommand& c) { return Buffers::GetSetConditionCommand(c); },
      [this](const SetConditionsCommand& c) {
        auto merged = Merge(c, conditions_);
        // A retest time of 0 is cached as 6; the frame carries the 0.
        if (merged.TimeRetest == 0) merged.TimeRetest = 6;
        return merged;
      });
}

Awaitable<void> KT450Scope::SetConfigurationAsync(SetConfigurationCommand command,
                                                  StepProgress progress, CancellationToken token) {
  static constexpr SettingsWrite write{"Setting configuration with command {Command}",
                                       "Transformed configuration with command {Command}",
                                       "SettingConfiguration",
                                       "ConfigurationSet",
                                       460ms,
                                       Frames::SetConfiguration};
  co_await SettingsWriteAsync<SetConfigurationCommandValidator>(
      write, std::move(command), std::move(progress), token, configuration_,
      [](const SetConfigurationCommand& c) { return Buffers::GetSetConfigurationCommand(c); },
      [this](const SetConfigurationCommand& c) { return Merge(c, configuration_); });
}

Awaitable<void> KT450Scope::SetAlternativesAsync(SetAlternativesCommand command,
                                                 StepProgress progress, CancellationToken token) {
  static constexpr SettingsWrite write{"Setting alternatives with command {Command}",
                                       "Transformed alternatives with command {Command}",
                                       "SettingOptions",
                                       "OptionsSet",
                                       260ms,
                                       Frames::SetAlternatives};
  co_await SettingsWriteAsync<SetAlternativesCommandValidator>(
      write, std::move(command), std::move(progress), token, alternatives_,
      [](const SetAlternativesCommand& c) { return Buffers::GetSetAlternativesCommand(c); },
      [this](const SetAlternativesCommand& c) { return Merge(c, alternatives_); });
}

Awaitable<void> KT450Scope::SetGyroscopeAsync(SetGyroscopeCommand command, StepProgress progress,
                                              CancellationToken token) {
  static constexpr SettingsWrite write{"Setting gyroscope with command {Command}",
                                       "Transformed gyroscope with command {Command}",
                                       "SettingGyroscope",
                                       "GyroscopeSet",
                                       140ms,
                                       Frames::SetGyroscope};
  co_await SettingsWriteAsync<SetGyroscopeCommandValidator>(
      write, std::move(command), std::move(progress), token, gyroscope_,
      [](const SetGyroscopeCommand& c) { return Buffers::GetSetGyroCommand(c); },
      [this](const SetGyroscopeCommand& c) { return Merge(c, gyroscope_); });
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
      Frames::SetDetails.WriteLimit, token);
  // The connected unit is not part of the command: it keeps its value.
  details_ = Merge(command, std::optional(details_));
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
  co_await medium_->WriteAsync(Buffers::GetSetTimeBuffer(dateTime), Frames::SetTime.WriteLimit,
                               token);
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
  co_await medium_->WriteAsync(Buffers::GetSetEndServiceCommand(command),
                               Frames::SetEndService.WriteLimit, token);

  Service service = Merge(command, lastService_);
  // Follows the time that was sent, not the flag.
  service.OverridePincodeActive = service.OverridePincodeTime != 0;
  // Only a full service has a time; the cached one is not kept.
  if (variant != ServiceVariant::Service) service.ServiceTime.reset();
  lastService_ = std::move(service);

  if (variant == ServiceVariant::Service) {
    const bool keptByUnit =
        details_.Variant != KT450Variant::Handset &&
        VersionExtensions::GreaterOrEqualTo(4, 15, firmwareVersion_.VersionMajor,
                                            firmwareVersion_.VersionMinor);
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
