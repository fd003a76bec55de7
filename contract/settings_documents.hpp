#pragma once
// Settings documents: an interlock's settings kept outside the interlock, as
// its raw settings frames, as stored records, or as the setting commands the
// frames are made from. Plain types without equality or a printable form;
// every member is optional on the wire.

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/commands.hpp"
#include "model/records.hpp"

namespace kt450 {

// One raw settings frame, one integer per byte in frame order. The JSON
// layer does not hold the integers to 0..255; the import keeps their low
// eight bits.
struct TypeData {
  std::optional<std::string> Type;  // "Buffer" in every frame the export makes
  std::vector<std::int32_t> Data;
};
BOOST_DESCRIBE_STRUCT(TypeData, (), (Type, Data))

// Stored records of an interlock.
struct Settings {
  std::optional<kt450::Configuration> Configuration;
  std::optional<kt450::Conditions> Conditions;
  std::optional<kt450::Gyroscope> Gyroscope;
  std::optional<kt450::Alternatives> Alternatives;
  std::optional<Service> LastService;
};
BOOST_DESCRIBE_STRUCT(Settings, (),
                      (Configuration, Conditions, Gyroscope, Alternatives, LastService))

// A document to apply to the connected interlock: raw frames in the layout
// of the export, stored records, or both. A frame entry may be null; the
// import decides what that means.
struct V1Data {
  std::optional<std::vector<std::optional<TypeData>>> StandardSettings;
  std::optional<Settings> OldSettings;
};
BOOST_DESCRIBE_STRUCT(V1Data, (), (StandardSettings, OldSettings))

// The setting commands from which the export builds the six frames.
struct CommandCollection {
  std::optional<kt450::SetConfigurationCommand> SetConfigurationCommand;
  std::optional<kt450::EndServiceCommand> EndServiceCommand;
  std::optional<kt450::SetAlternativesCommand> SetAlternativesCommand;
  std::optional<kt450::SetGyroscopeCommand> SetGyroscopeCommand;
  std::optional<kt450::SetConditionsCommand> SetConditionsCommand;
};
BOOST_DESCRIBE_STRUCT(CommandCollection, (),
                      (SetConfigurationCommand, EndServiceCommand, SetAlternativesCommand,
                       SetGyroscopeCommand, SetConditionsCommand))

}  // namespace kt450
