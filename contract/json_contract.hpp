#pragma once
// The JSON contract: every type that crosses the HTTP API or the hub, read
// and written under the settings of a channel (contract/json_channel.hpp).
//
//   auto command = ReadJson<std::optional<CalibrateCommand>>(body, JsonChannel::Http());
//   auto intValue = ReadJsonValue<std::optional<std::int32_t>>(argument, JsonChannel::Hub());
//   std::string answer = WriteJson(scope, JsonChannel::Http());
//   std::string error = WriteJsonString(message, JsonChannel::Defaults());
//
// Reading a class type from the JSON literal null fails; read the optional
// form to learn that the text was null (nullopt). Every reading failure is a
// JsonReadException. Only the types listed below are part of the contract;
// the session is written through its records (IKT450Records) and never read.

#include <boost/json/fwd.hpp>
#include <boost/mp11/algorithm.hpp>
#include <boost/mp11/list.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contract/json_channel.hpp"
#include "contract/json_read_exception.hpp"
#include "contract/settings_documents.hpp"
#include "model/commands.hpp"
#include "model/date_time.hpp"
#include "model/enums.hpp"
#include "model/records.hpp"

namespace kt450 {

class IKT450Records;

// Each type T of the contract; std::optional<T> belongs to it as well.
#define KT450_JSON_CONTRACT_TYPES(X)        \
  X(bool)                                   \
  X(std::uint8_t)                           \
  X(std::int16_t)                           \
  X(std::uint16_t)                          \
  X(std::int32_t)                           \
  X(std::string)                            \
  X(DateTime)                               \
  X(std::vector<std::int32_t>)              \
  X(std::vector<std::vector<std::int32_t>>) \
  X(std::vector<std::string>)               \
  X(std::vector<Log::Row>)                  \
  X(std::vector<TypeData>)                  \
  X(Model)                                  \
  X(KT450Variant)                           \
  X(TestUnit)                               \
  X(TestMode)                               \
  X(BlowAmount)                             \
  X(Mode)                                   \
  X(CalibrationLevel)                       \
  X(DataStorage)                            \
  X(Circumvention)                          \
  X(CorvaneOption)                          \
  X(ProgramVariant)                         \
  X(Change)                                 \
  X(GyroscopeSensitivity)                   \
  X(ServiceVariant)                         \
  X(LogEvent)                               \
  X(CalibrationPhase)                       \
  X(CalibrationEnums::WorkingMode)          \
  X(CalibrationEnums::AlarmStatus)          \
  X(CalibrationEnums::WorkingStatus)        \
  X(CalibrationEnums::WorkingLock)          \
  X(CalibrationEnums::ControlCommand)       \
  X(CalibrationEnums::WarningAlarm)         \
  X(FirmwareVersion)                        \
  X(Details)                                \
  X(Configuration)                          \
  X(Conditions)                             \
  X(Gyroscope)                              \
  X(Alternatives)                           \
  X(Service)                                \
  X(Diagnostics)                            \
  X(LanguageVersion)                        \
  X(CalibrationStatus)                      \
  X(CalibrationResult)                      \
  X(Log)                                    \
  X(Log::Row)                               \
  X(CalibrateCommand)                       \
  X(DiagnosticsCommand)                     \
  X(EndServiceCommand)                      \
  X(SetAlternativesCommand)                 \
  X(SetConditionsCommand)                   \
  X(SetConfigurationCommand)                \
  X(SetDetailsCommand)                      \
  X(SetGyroscopeCommand)                    \
  X(V1Data)                                 \
  X(Settings)                               \
  X(TypeData)                               \
  X(CommandCollection)

#define KT450_JSON_LIST_ENTRY(T) , T, std::optional<T>
using JsonContractTypes = boost::mp11::mp_rest<
    boost::mp11::mp_list<void KT450_JSON_CONTRACT_TYPES(KT450_JSON_LIST_ENTRY)>>;
#undef KT450_JSON_LIST_ENTRY

template <typename T>
concept JsonContractType = boost::mp11::mp_contains<JsonContractTypes, T>::value;

// Parses JSON text under the rules every channel shares: standard JSON only,
// at most 64 levels deep, UTF-8 (a leading byte-order mark is skipped).
// Raises JsonReadException with the reader's reason and byte offset. Callers
// of this and of ReadJsonValue include <boost/json/value.hpp> themselves; the
// rest of the contract does without it.
boost::json::value ParseJson(std::string_view text);

template <JsonContractType T>
T ReadJson(std::string_view text, const JsonChannel& channel);
// For values already parsed, such as the arguments of a hub invocation.
template <JsonContractType T>
T ReadJsonValue(const boost::json::value& value, const JsonChannel& channel);

template <JsonContractType T>
std::string WriteJson(const T& value, const JsonChannel& channel);
// The session view, whatever class implements the session: its ten
// accessors, the records not yet read left out (or null on the defaults).
std::string WriteJson(const IKT450Records& scope, const JsonChannel& channel);
// A text as one JSON string, such as an error message.
std::string WriteJsonString(std::string_view text, const JsonChannel& channel);

}  // namespace kt450
