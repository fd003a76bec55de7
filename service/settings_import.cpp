#include "service/settings_import.hpp"

#include <array>
#include <exception>
#include <string_view>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/mp11/algorithm.hpp>

#include "contract/json_contract.hpp"
#include "device/validation.hpp"
#include "model/errors.hpp"
#include "model/frames.hpp"
#include "model/kt450_scope.hpp"
#include "model/log_message.hpp"
#include "model/record.hpp"
#include "model/version.hpp"
#include "service/attempt.hpp"
#include "service/progress_relays.hpp"
#include "service/settings_helper.hpp"

namespace kt450::service {
namespace {

bool AtLeast(const FirmwareVersion& firmware, int minor) {
  return VersionExtensions::GreaterOrEqualTo(4, minor, firmware.VersionMajor,
                                             firmware.VersionMinor);
}

std::shared_ptr<IKT450Scope> RequireScope(const ScopeStore& store) {
  if (!store.Scope()) throw InvalidOperationException("No scope available");
  return store.Scope();
}

Result Text(std::string_view text) {
  return Result::BadRequest(kt450::WriteJsonString(text, JsonChannel::Http()));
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

template <typename T>
const std::optional<T>& FirstOf(const std::optional<T>& stored, const std::optional<T>& parsed) {
  return stored ? stored : parsed;
}

template <typename T>
const T& RequireSource(const std::optional<T>& source, std::string_view area) {
  if (!source)
    throw InvalidOperationException("Neither old nor standard settings contain " +
                                    std::string(area));
  return *source;
}

// An optional member of a record: the stored record's value when it has
// one, else the parsed record's, which may itself be absent.
template <typename Record, typename T>
std::optional<T> StoredElseParsed(const std::optional<Record>& stored,
                                  const std::optional<Record>& parsed,
                                  std::optional<T> Record::*member) {
  if (stored && (*stored).*member) return (*stored).*member;
  if (parsed) return (*parsed).*member;
  return std::nullopt;
}

// A command whose every member is the record's member of the same name; the
// steps then decide the members that depend on the firmware.
template <Record Command, Record Source>
Command CommandFrom(const Source& source) {
  Command command;
  boost::mp11::mp_for_each<RecordMembers<Command>>([&](auto commandMember) {
    boost::mp11::mp_for_each<RecordMembers<Source>>([&](auto sourceMember) {
      constexpr std::string_view commandName = decltype(commandMember)::name;
      constexpr std::string_view sourceName = decltype(sourceMember)::name;
      if constexpr (commandName == sourceName) {
        command.*commandMember.pointer = source.*sourceMember.pointer;
      }
    });
  });
  return command;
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

struct StandardFrames {
  std::optional<Bytes> Configuration;
  std::optional<Bytes> EndService;
  std::optional<Bytes> Alternatives;
  std::optional<Bytes> Gyroscope;
  std::optional<Bytes> Conditions;
};

// The frames of the configuration, end-of-service, options, gyroscope and
// conditions steps, each with the identifier of the matching read reply in
// byte 1 so that the reply parser takes it; the clock frame is left out, the
// import sets the clock from its own.
StandardFrames ReadStandardFrames(
    const std::optional<std::vector<std::optional<TypeData>>>& entries) {
  StandardFrames frames;
  if (!entries) return frames;
  if (entries->size() < 6)
    throw InvalidOperationException("Standard settings hold fewer than 6 frames");
  std::array<Bytes, 6> raw;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const auto& entry = (*entries)[i];
    if (!entry)
      throw InvalidOperationException("Frame " + std::to_string(i) +
                                      " of the standard settings is null");
    for (const std::int32_t value : entry->Data) raw[i].push_back(static_cast<std::uint8_t>(value));
  }
  const auto reply = [&](std::size_t index, std::uint8_t identifier) {
    Bytes frame = std::move(raw[index]);
    if (frame.size() >= 2) frame[1] = identifier;
    return std::optional<Bytes>(std::move(frame));
  };
  frames.Configuration = reply(0, Frames::ConfigurationReply);
  frames.EndService = reply(1, Frames::LastServiceReply);
  frames.Alternatives = reply(2, Frames::AlternativesReply);
  frames.Gyroscope = reply(3, Frames::GyroscopeReply);
  frames.Conditions = reply(5, Frames::ConditionsReply);
  return frames;
}

// The set frame holds 0xFF for every member its command left out. Read as a
// flag, that byte would switch on a feature nobody chose; read as absent, the
// member keeps what the interlock holds, as for any member a command omits.
Conditions ParseConditionsFrame(const Parser& parser, const Bytes& frame,
                                const FirmwareVersion& device) {
  constexpr std::uint8_t Absent = 0xFF;
  Conditions conditions = parser.ParseConditions(frame, device);
  const auto dropAbsent = [&frame](std::optional<bool>& member, std::size_t offset) {
    if (frame[offset] == Absent) member.reset();
  };
  dropAbsent(conditions.AllowedTimeBlock, 12);
  dropAbsent(conditions.Gprs, 13);
  dropAbsent(conditions.RetestRequiredAfterEngineIsTurnedOff, 14);
  dropAbsent(conditions.NeedBreathTestDuringOverridePeriod, 15);
  return conditions;
}

// Logs a failed step with its error attached, a rejected command in its
// masked form, and gives back the error's message for the answer.
std::string LogStepFailure(ILogger* logger, LogLevel level, std::exception_ptr failure,
                           std::string_view text) {
  try {
    std::rethrow_exception(failure);
  } catch (const ValidationException& e) {
    LogMessage(logger, level, ValidationException(e.MaskedMessage()), text);
    return e.what();
  } catch (const std::exception& e) {
    LogMessage(logger, level, e, text);
    return e.what();
  } catch (...) {
    const Exception unknown("Unknown error");
    LogMessage(logger, level, unknown, text);
    return unknown.what();
  }
}

}  // namespace

std::optional<std::uint8_t> OverrideTimeRetest2IfOutOfRange(
    std::optional<std::uint8_t> timeRetest2) {
  if (timeRetest2 == 0xFF) return 0;
  return timeRetest2;
}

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
  const FirmwareVersion device = scope->FirmwareVersion();
  std::optional<Configuration> parsed;
  if (frame) parsed = parser.ParseConfiguration(*frame, device);
  const auto stored = StoredRecord(data, &Settings::Configuration);
  const Configuration& source = RequireSource(FirstOf(stored, parsed), "Configuration");

  std::optional<bool> earlyServiceRecall;
  if (AtLeast(device, 10)) {
    earlyServiceRecall = StoredElseParsed(stored, parsed, &Configuration::EarlyServiceRecall);
    // Left absent, the write fills it from the interlock's current configuration.
    if (!earlyServiceRecall) co_await scope->LoadConfigurationAsync(Relay(hub).Steps(), token);
  }

  auto command = CommandFrom<SetConfigurationCommand>(source);
  command.EarlyServiceRecall = earlyServiceRecall;
  command.EarlyServiceReset = true;
  const auto other = parsed ? static_cast<std::uint8_t>(parsed->CorvaneOption) : std::uint8_t{0};
  command.CorvaneOption = static_cast<CorvaneOption>(
      SettingsHelper::MergeCorvaneOption(static_cast<std::uint8_t>(source.CorvaneOption), other,
                                         device, store.PreviousFirmwareVersion()));

  co_await scope->SetConfigurationAsync(std::move(command), Relay(hub).Steps(), token);
  Relay(hub).Report("ConfigurationSet", 15, std::nullopt);
}

Awaitable<void> ApplyAlternatives(const V1Data& data, ScopeStore& store, IHubClients& hub,
                                  const std::optional<Bytes>& frame, const Parser& parser,
                                  CancellationToken token) {
  const auto scope = RequireScope(store);
  std::optional<Alternatives> parsed;
  if (frame) parsed = parser.ParseAlternatives(*frame);
  const auto stored = StoredRecord(data, &Settings::Alternatives);
  const Alternatives& source = RequireSource(FirstOf(stored, parsed), "Alternatives");

  co_await scope->SetAlternativesAsync(CommandFrom<SetAlternativesCommand>(source),
                                       Relay(hub).Steps(), token);
  Relay(hub).Report("OptionsSet", 30, std::nullopt);
}

Awaitable<void> ApplyGyroscope(const V1Data& data, ScopeStore& store, IHubClients& hub,
                               const std::optional<Bytes>& frame, const Parser& parser,
                               CancellationToken token) {
  const auto scope = RequireScope(store);
  std::optional<Gyroscope> parsed;
  if (frame && !frame->empty()) parsed = parser.ParseGyroscope(*frame);
  const auto stored = StoredRecord(data, &Settings::Gyroscope);
  const auto& source = FirstOf(stored, parsed);

  SetGyroscopeCommand command;
  command.Sensitivity = source ? source->Sensitivity : GyroscopeSensitivity::Normal;
  co_await scope->SetGyroscopeAsync(std::move(command), Relay(hub).Steps(), token);
  Relay(hub).Report("GyroscopeSet", 45, std::nullopt);
}

Awaitable<void> ApplyConditions(const V1Data& data, ScopeStore& store, IHubClients& hub,
                                const std::optional<Bytes>& frame, const Parser& parser,
                                CancellationToken token) {
  const auto scope = RequireScope(store);
  const FirmwareVersion device = scope->FirmwareVersion();
  std::optional<Conditions> parsed;
  // The export leaves the entry empty when it had no conditions.
  if (frame && !frame->empty()) parsed = ParseConditionsFrame(parser, *frame, device);
  const auto stored = StoredRecord(data, &Settings::Conditions);
  const auto& source = FirstOf(stored, parsed);

  const auto value = StoredElseParsed(stored, parsed, &Conditions::CalibrationLevel)
                         .value_or(CalibrationLevel::BAC005);
  const auto current = parsed ? parsed->CalibrationLevel.value_or(CalibrationLevel::BAC005)
                              : CalibrationLevel::BAC005;
  const auto calibrationLevel = SettingsHelper::ResolveCalibrationLevel(
      value, current, device, store.PreviousFirmwareVersion());
  std::optional<std::uint8_t> timeRetest2;
  std::optional<bool> gprs;
  std::optional<bool> allowedTimeBlock;
  if (AtLeast(device, 16)) {
    timeRetest2 = StoredElseParsed(stored, parsed, &Conditions::TimeRetest2);
    gprs = StoredElseParsed(stored, parsed, &Conditions::Gprs);
    allowedTimeBlock = StoredElseParsed(stored, parsed, &Conditions::AllowedTimeBlock);
  }
  timeRetest2 = OverrideTimeRetest2IfOutOfRange(timeRetest2);
  std::optional<bool> retestRequired;
  std::optional<bool> needBreathTest;
  if (AtLeast(device, 18)) {
    retestRequired =
        StoredElseParsed(stored, parsed, &Conditions::RetestRequiredAfterEngineIsTurnedOff);
    needBreathTest =
        StoredElseParsed(stored, parsed, &Conditions::NeedBreathTestDuringOverridePeriod);
  }
  if (!source) co_return;

  // Members left absent are filled from the interlock's current conditions.
  if (AtLeast(device, 13) && (!calibrationLevel || !allowedTimeBlock || !gprs || !timeRetest2 ||
                              !retestRequired || !needBreathTest))
    co_await scope->LoadConditionsAsync(Relay(hub).Steps(), token);

  auto command = CommandFrom<SetConditionsCommand>(*source);
  command.CalibrationLevel = calibrationLevel;
  command.TimeRetest2 = timeRetest2;
  command.AllowedTimeBlock = allowedTimeBlock;
  command.Gprs = gprs;
  command.RetestRequiredAfterEngineIsTurnedOff = retestRequired;
  command.NeedBreathTestDuringOverridePeriod = needBreathTest;
  co_await scope->SetConditionsAsync(std::move(command), Relay(hub).Steps(), token);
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
  const FirmwareVersion device = scope->FirmwareVersion();
  std::optional<Service> parsed;
  if (frame) parsed = parser.ParseService(*frame);
  const auto stored = StoredRecord(data, &Settings::LastService);
  const Service& source = RequireSource(FirstOf(stored, parsed), "LastService");

  std::optional<std::int16_t> enginePincode;
  std::optional<bool> enginePincodeActive;
  if (AtLeast(device, 5)) {
    enginePincode = StoredElseParsed(stored, parsed, &Service::EnginePincode);
    enginePincodeActive = StoredElseParsed(stored, parsed, &Service::EnginePincodeActive);
    if (!enginePincode || !enginePincodeActive)
      co_await scope->LoadLastServiceAsync(Relay(hub).Steps(), token);
  }

  EndServiceCommand command;
  command.Pincode = IsNullOrWhiteSpace(overridingPincode)
                        ? source.Pincode
                        : ParseOverridingPincode(*overridingPincode);
  command.OverridePincodeTime = source.OverridePincodeTime;
  command.OverridePincodeActive = source.OverridePincodeActive;
  command.EnginePincode = enginePincode;
  command.EnginePincodeActive = enginePincodeActive;
  command.ServiceTime = time;
  command.Variant = ServiceVariant::Service;
  co_await scope->EndServiceAsync(std::move(command), Relay(hub).WithDateTime(), token);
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
    co_return Text("Supply atleast old or standard settings");
  const StandardFrames frames = ReadStandardFrames(data.StandardSettings);
  const Parser parser(logger.get());

  std::exception_ptr failure =
      co_await Attempt(ApplyConfiguration(data, store, hub, frames.Configuration, parser, token));
  if (failure)
    co_return Text(LogStepFailure(logger.get(), LogLevel::Error, failure,
                                  "Unable to set Configuration buffer"));
  failure =
      co_await Attempt(ApplyAlternatives(data, store, hub, frames.Alternatives, parser, token));
  if (failure)
    co_return Text(LogStepFailure(logger.get(), LogLevel::Error, failure,
                                  "Unable to set Alternatives buffer"));

  if (RequireScope(store)->Details().Variant == KT450Variant::Controlbox) {
    const bool framed = frames.Gyroscope && !frames.Gyroscope->empty();
    if (!framed && !StoredRecord(data, &Settings::Gyroscope))
      LogMessage(logger.get(), LogLevel::Warning,
                 "Standard settings does not contain any gyroscope settings, using Normal gyro "
                 "sensitivity.");
    failure = co_await Attempt(ApplyGyroscope(data, store, hub, frames.Gyroscope, parser, token));
    if (failure)
      LogStepFailure(logger.get(), LogLevel::Warning, failure,
                     "Unable to set Gyroscope buffer. Only relevant if you are not using Normal "
                     "gyroscope level.");
  }

  if (AtLeast(RequireScope(store)->FirmwareVersion(), 10)) {
    failure = co_await Attempt(ApplyConditions(data, store, hub, frames.Conditions, parser, token));
    if (failure)
      co_return Text(LogStepFailure(logger.get(), LogLevel::Error, failure,
                                    "Unable to set Conditions buffer"));
  }

  const DateTime time = DateTime::Now();
  failure = co_await Attempt(ApplyTime(store, hub, time, token));
  if (failure)
    co_return Text(
        LogStepFailure(logger.get(), LogLevel::Error, failure, "Unable to set Time buffer"));
  failure = co_await Attempt(
      ApplyEndService(data, overridingPincode, store, hub, frames.EndService, parser, time, token));
  if (failure)
    co_return Text(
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
