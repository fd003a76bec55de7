#include "service/app/settings_export.hpp"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>

#include <boost/mp11/algorithm.hpp>

#include "contract/json_contract.hpp"
#include "model/buffers.hpp"
#include "model/errors.hpp"
#include "model/is_optional.hpp"
#include "model/record.hpp"

namespace kt450::service {
namespace {

[[noreturn]] void Missing(std::string_view owner, std::string_view member) {
  throw InvalidOperationException(std::string(owner) + "." + std::string(member) +
                                  " must have a value");
}

template <typename T>
const T& Required(const std::optional<T>& command, std::string_view name) {
  if (!command) Missing("CommandCollection", name);
  return *command;
}

// Checks in declaration order, so that the error names the first member a
// frame cannot do without.
template <Record Command>
void RequireMembers(const Command& command, std::initializer_list<std::string_view> mayBeAbsent) {
  boost::mp11::mp_for_each<RecordMembers<Command>>([&](auto member) {
    const auto& value = command.*member.pointer;
    if constexpr (IsOptional<std::remove_cvref_t<decltype(value)>>) {
      const std::string_view name = member.name;
      if (!value && std::find(mayBeAbsent.begin(), mayBeAbsent.end(), name) == mayBeAbsent.end())
        Missing(RecordTraits<Command>::Name, name);
    }
  });
}

std::vector<std::int32_t> AsData(const Bytes& frame) { return {frame.begin(), frame.end()}; }

Bytes ConfigurationFrame(const SetConfigurationCommand& c) {
  RequireMembers(c, {"EarlyServiceRecall"});
  return Buffers::GetSetConfigurationCommand(c);
}

Bytes EndServiceFrame(const EndServiceCommand& c) {
  RequireMembers(c, {"EnginePincodeActive"});
  return Buffers::GetSetEndServiceCommand(c);
}

Bytes AlternativesFrame(const SetAlternativesCommand& c) {
  RequireMembers(c, {});
  return Buffers::GetSetAlternativesCommand(c);
}

Bytes GyroscopeFrame(const SetGyroscopeCommand& c) {
  RequireMembers(c, {});
  return Buffers::GetSetGyroCommand(c);
}

Bytes ConditionsFrame(const SetConditionsCommand& c) {
  RequireMembers(c, {"CalibrationLevel", "TimeRetest2", "AllowedTimeBlock", "Gprs",
                     "RetestRequiredAfterEngineIsTurnedOff", "NeedBreathTestDuringOverridePeriod"});
  return Buffers::GetSetConditionCommand(c);
}

}  // namespace

std::vector<TypeData> GetV1Frames(const CommandCollection& commandCollection, const DateTime& now) {
  std::vector<TypeData> frames(6, TypeData{"Buffer", {}});
  frames[0].Data = AsData(ConfigurationFrame(
      Required(commandCollection.SetConfigurationCommand, "SetConfigurationCommand")));
  frames[1].Data =
      AsData(EndServiceFrame(Required(commandCollection.EndServiceCommand, "EndServiceCommand")));
  frames[2].Data = AsData(AlternativesFrame(
      Required(commandCollection.SetAlternativesCommand, "SetAlternativesCommand")));
  if (commandCollection.SetGyroscopeCommand)
    frames[3].Data = AsData(GyroscopeFrame(*commandCollection.SetGyroscopeCommand));
  frames[4].Data = AsData(Buffers::GetSetTimeBuffer(now));
  if (commandCollection.SetConditionsCommand)
    frames[5].Data = AsData(ConditionsFrame(*commandCollection.SetConditionsCommand));
  return frames;
}

Result V1Export(const CommandCollection& commandCollection) {
  return Result::Ok(
      WriteJson(GetV1Frames(commandCollection, DateTime::Now()), JsonChannel::Http()));
}

}  // namespace kt450::service
