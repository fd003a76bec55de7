#include "service/app/settings_import.hpp"

#include <exception>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "contract/json_contract.hpp"
#include "device/settings_merge.hpp"
#include "device/validation.hpp"
#include "model/errors.hpp"
#include "model/ikt450_scope.hpp"
#include "model/log_message.hpp"
#include "service/app/progress_relays.hpp"
#include "service/app/text_answers.hpp"
#include "service/host/attempt.hpp"

namespace kt450::service {
namespace {

using SettingsMerge::StandardFrames;

std::shared_ptr<IKT450Scope> RequireScope(const ScopeStore& store) {
  if (!store.Scope()) throw InvalidOperationException("No scope available");
  return store.Scope();
}

// The import's own steps and the session's step texts go to the clients as
// they come; nobody waits for them, and the import's request token does not
// hold them back.
RelayProgressToClients Relay(IHubClients& hub) {
  return RelayProgressToClients(hub, CancellationToken::None());
}

template <typename T>
std::optional<T> StoredRecord(const V1Data& data, std::optional<T> Settings::*area) {
  if (!data.OldSettings) return std::nullopt;
  return (*data.OldSettings).*area;
}

bool IsWhiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// True for an absent text and for one of Unicode white space only (text
// that is not UTF-8 is not blank).
bool IsNullOrWhiteSpace(const std::optional<std::string>& text) {
  if (!text) return true;
  const std::string& s = *text;
  for (std::size_t i = 0; i < s.size();) {
    const auto lead = static_cast<unsigned char>(s[i]);
    const std::size_t length = lead < 0x80         ? 1
                               : lead >> 5 == 0x6  ? 2
                               : lead >> 4 == 0xE  ? 3
                               : lead >> 3 == 0x1E ? 4
                                                   : 0;
    if (length == 0 || i + length > s.size()) return false;
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(s[i + k]);
      if (next >> 6 != 0x2) return false;
      c = c << 6 | (next & 0x3F);
    }
    if (!IsWhiteSpace(c)) return false;
    i += length;
  }
  return true;
}

// The document's standard settings as frames: each entry's numbers as bytes.
StandardFrames ReadStandardFrames(
    const std::optional<std::vector<std::optional<TypeData>>>& entries) {
  if (!entries) return {};
  std::vector<std::optional<Bytes>> frames;
  frames.reserve(entries->size());
  for (const auto& entry : *entries) {
    if (!entry) {
      frames.emplace_back();
      continue;
    }
    Bytes& frame = frames.emplace_back().emplace();
    for (const std::int32_t value : entry->Data) frame.push_back(static_cast<std::uint8_t>(value));
  }
  return SettingsMerge::ReadStandardFrames(frames);
}

// Logs a failed step with its error attached, a rejected command in its
// masked form, and gives back the error's message for the answer.
std::string LogStepFailure(ILogger* logger, LogLevel level, std::exception_ptr failure,
                           std::string_view text) {
  try {
    std::rethrow_exception(failure);
  } catch (const ValidationException& e) {
    LogMessage(logger, level, ValidationException(e.MaskedMessage()), text);
    return MessageOf(e);
  } catch (const std::exception& e) {
    LogMessage(logger, level, e, text);
    return MessageOf(e);
  } catch (...) {
    const Exception unknown("Unknown error");
    LogMessage(logger, level, unknown, text);
    return unknown.Message();
  }
}

}  // namespace

std::int16_t ParseOverridingPincode(std::string_view text) {
  // The platform's messages, without the text itself: it is a PIN.
  const auto format = [] {
    return FormatException("The input string was not in a correct format.");
  };
  const auto isSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && isSpace(text[begin])) ++begin;
  while (end > begin && isSpace(text[end - 1])) --end;
  bool negative = false;
  if (begin < end && (text[begin] == '+' || text[begin] == '-')) negative = text[begin++] == '-';
  if (begin == end) throw format();
  std::int32_t magnitude = 0;
  bool overflow = false;
  for (std::size_t i = begin; i < end; ++i) {
    if (text[i] < '0' || text[i] > '9') throw format();
    if (!overflow) {
      magnitude = magnitude * 10 + (text[i] - '0');
      overflow = magnitude > 32768;
    }
  }
  const std::int32_t value = negative ? -magnitude : magnitude;
  if (overflow || value > 32767)
    throw OverflowException("Value was either too large or too small for an Int16.");
  return static_cast<std::int16_t>(value);
}

Awaitable<void> ApplyConfiguration(const V1Data& data, ScopeStore& store, IHubClients& hub,
                                   const std::optional<Bytes>& frame, const Parser& parser,
                                   CancellationToken token) {
  const auto scope = RequireScope(store);
  auto step =
      SettingsMerge::ConfigurationStep(StoredRecord(data, &Settings::Configuration), frame, parser,
                                       scope->FirmwareVersion(), store.PreviousFirmwareVersion());
  if (step.ReadsCurrentFirst) co_await scope->LoadConfigurationAsync(Relay(hub).Steps(), token);
  co_await scope->SetConfigurationAsync(std::move(step.Write), Relay(hub).Steps(), token);
  Relay(hub).Report("ConfigurationSet", 15, std::nullopt);
}

Awaitable<void> ApplyAlternatives(const V1Data& data, ScopeStore& store, IHubClients& hub,
                                  const std::optional<Bytes>& frame, const Parser& parser,
                                  CancellationToken token) {
  const auto scope = RequireScope(store);
  auto command = SettingsMerge::AlternativesCommand(StoredRecord(data, &Settings::Alternatives),
                                                    frame, parser);
  co_await scope->SetAlternativesAsync(std::move(command), Relay(hub).Steps(), token);
  Relay(hub).Report("OptionsSet", 30, std::nullopt);
}

Awaitable<void> ApplyGyroscope(const V1Data& data, ScopeStore& store, IHubClients& hub,
                               const std::optional<Bytes>& frame, const Parser& parser,
                               CancellationToken token) {
  const auto scope = RequireScope(store);
  auto command =
      SettingsMerge::GyroscopeCommand(StoredRecord(data, &Settings::Gyroscope), frame, parser);
  co_await scope->SetGyroscopeAsync(std::move(command), Relay(hub).Steps(), token);
  Relay(hub).Report("GyroscopeSet", 45, std::nullopt);
}

Awaitable<void> ApplyConditions(const V1Data& data, ScopeStore& store, IHubClients& hub,
                                const std::optional<Bytes>& frame, const Parser& parser,
                                CancellationToken token) {
  const auto scope = RequireScope(store);
  auto step =
      SettingsMerge::ConditionsStep(StoredRecord(data, &Settings::Conditions), frame, parser,
                                    scope->FirmwareVersion(), store.PreviousFirmwareVersion());
  if (!step) co_return;
  if (step->ReadsCurrentFirst) co_await scope->LoadConditionsAsync(Relay(hub).Steps(), token);
  co_await scope->SetConditionsAsync(std::move(step->Write), Relay(hub).Steps(), token);
  Relay(hub).Report("ConditionsSet", 60, std::nullopt);
}

Awaitable<void> ApplyTime(ScopeStore& store, IHubClients& hub, DateTime time,
                          CancellationToken token) {
  const auto scope = RequireScope(store);
  co_await scope->SetTimeAsync(time, Relay(hub).WithDateTime(), token);
  Relay(hub).Report("NewTimeStampSetTo", 80, std::nullopt);
}

Awaitable<void> ApplyEndService(const V1Data& data,
                                const std::optional<std::string>& overridingPincode,
                                ScopeStore& store, IHubClients& hub,
                                const std::optional<Bytes>& frame, const Parser& parser,
                                DateTime time, CancellationToken token) {
  const auto scope = RequireScope(store);
  auto step = SettingsMerge::EndServiceStep(StoredRecord(data, &Settings::LastService), frame,
                                            parser, scope->FirmwareVersion(), time);
  if (step.ReadsCurrentFirst) co_await scope->LoadLastServiceAsync(Relay(hub).Steps(), token);
  if (!IsNullOrWhiteSpace(overridingPincode))
    step.Write.Pincode = ParseOverridingPincode(*overridingPincode);
  co_await scope->EndServiceAsync(std::move(step.Write), Relay(hub).WithDateTime(), token);
  Relay(hub).Report("ServiceEnded", 100, time);
}

namespace {

// The import once a session is stored; each step takes it from the store anew.
Awaitable<Result> ImportAsync(const V1Data& data,
                              const std::optional<std::string>& overridingPincode,
                              ScopeStore& store, IHubClients& hub,
                              const std::shared_ptr<ILogger>& logger,
                              const CancellationToken& token) {
  if (!data.StandardSettings && !data.OldSettings)
    co_return Refusal("Supply atleast old or standard settings");
  const StandardFrames frames = ReadStandardFrames(data.StandardSettings);
  const Parser parser(logger.get());

  std::exception_ptr failure =
      co_await Attempt(ApplyConfiguration(data, store, hub, frames.Configuration, parser, token));
  if (failure)
    co_return Refusal(LogStepFailure(logger.get(), LogLevel::Error, failure,
                                     "Unable to set Configuration buffer"));
  failure =
      co_await Attempt(ApplyAlternatives(data, store, hub, frames.Alternatives, parser, token));
  if (failure)
    co_return Refusal(LogStepFailure(logger.get(), LogLevel::Error, failure,
                                     "Unable to set Alternatives buffer"));

  if (SettingsMerge::WritesGyroscope(RequireScope(store)->Details())) {
    if (!SettingsMerge::HasGyroscopeSettings(StoredRecord(data, &Settings::Gyroscope),
                                             frames.Gyroscope))
      LogMessage(logger.get(), LogLevel::Warning,
                 "Standard settings does not contain any gyroscope settings, using Normal gyro "
                 "sensitivity.");
    failure = co_await Attempt(ApplyGyroscope(data, store, hub, frames.Gyroscope, parser, token));
    if (failure)
      LogStepFailure(logger.get(), LogLevel::Warning, failure,
                     "Unable to set Gyroscope buffer. Only relevant if you are not using Normal "
                     "gyroscope level.");
  }

  if (SettingsMerge::WritesConditions(RequireScope(store)->FirmwareVersion())) {
    failure = co_await Attempt(ApplyConditions(data, store, hub, frames.Conditions, parser, token));
    if (failure)
      co_return Refusal(LogStepFailure(logger.get(), LogLevel::Error, failure,
                                       "Unable to set Conditions buffer"));
  }

  const DateTime time = DateTime::Now();
  failure = co_await Attempt(ApplyTime(store, hub, time, token));
  if (failure)
    co_return Refusal(
        LogStepFailure(logger.get(), LogLevel::Error, failure, "Unable to set Time buffer"));
  failure = co_await Attempt(
      ApplyEndService(data, overridingPincode, store, hub, frames.EndService, parser, time, token));
  if (failure)
    co_return Refusal(
        LogStepFailure(logger.get(), LogLevel::Error, failure, "Unable to set EndService buffer"));

  co_return Result::Ok(WriteJson(*RequireScope(store), JsonChannel::Http()));
}

}  // namespace

Awaitable<Result> SaveV1Settings(V1Data data, std::optional<std::string> overridingPincode,
                                 ScopeStore& store, IHubClients& hub,
                                 std::shared_ptr<ILogger> logger, CancellationToken token) {
  co_return co_await store.WithScopeAsync([&](IKT450Scope&) {
    return ImportAsync(data, overridingPincode, store, hub, logger, token);
  });
}

}  // namespace kt450::service
