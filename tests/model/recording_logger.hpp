#pragma once
// An ILogger that keeps every line it is given, for tests that check what was
// logged.

#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/logger.hpp"

namespace kt450 {

class RecordingLogger : public ILogger {
 public:
  struct Line {
    LogLevel level;
    std::string messageTemplate;
    std::vector<std::string> values;
    std::string error;
  };

  explicit RecordingLogger(LogLevel minimum = LogLevel::Trace) : minimum_(minimum) {}
  std::string_view Name() const override { return "test"; }
  bool IsEnabled(LogLevel level) const override { return level >= minimum_; }
  void Write(LogLevel level, int, std::string_view messageTemplate,
             std::span<const std::string> values, const std::exception* error) override {
    lines.push_back({level,
                     std::string(messageTemplate),
                     {values.begin(), values.end()},
                     error ? error->what() : ""});
  }

  std::vector<Line> lines;

 private:
  LogLevel minimum_;
};

}  // namespace kt450
