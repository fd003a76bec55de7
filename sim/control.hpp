#pragma once
// The text interface of the kt450-sim program: its command-line options and
// the control commands it reads from standard input, one a line. The options
// are the settings of the `set` command written as "--name value".

#include <span>
#include <string>
#include <string_view>

#include "sim/simulator.hpp"

namespace kt450::sim {

// The help text: usage, options and control commands.
std::string HelpText();

// Applies one setting ("firmware", "4.18") to a configuration; returns an
// error message, or an empty string when the setting was applied.
std::string ApplySetting(Config& config, std::string_view name, std::string_view value);

struct ProgramOptions {
  Config config;
  bool help = false;
};

// Throws std::invalid_argument with a message for the user.
ProgramOptions ParseProgramOptions(std::span<const std::string_view> arguments);

// Runs the control commands of one simulator. Every command answers with
// zero or more lines of output followed by a line "ok" or "error: <message>".
class ControlSession {
 public:
  explicit ControlSession(Simulator& simulator) : simulator_(simulator), origin_(Clock::now()) {}

  std::string Execute(std::string_view line);
  bool QuitRequested() const { return quit_; }

 private:
  std::string Fault(std::span<const std::string_view> words);
  std::string Set(std::span<const std::string_view> words);
  std::string State() const;
  std::string Transcript(std::span<const std::string_view> words) const;
  std::string Wait(std::span<const std::string_view> words) const;

  Simulator& simulator_;
  Clock::time_point origin_;
  bool quit_ = false;
};

}  // namespace kt450::sim
