#pragma once
// A logger for fuzz targets: it renders every line as the file target does
// and aborts when a line would not stay one line, whatever values the code
// under test hands it.

#include <cstdlib>
#include <exception>
#include <span>
#include <string>
#include <string_view>

#include "model/logger.hpp"
#include "service/host/logging.hpp"

namespace kt450::fuzzing {

class RenderingLogger final : public ILogger {
 public:
  std::string_view Name() const override { return "Fuzz"; }
  bool IsEnabled(LogLevel) const override { return true; }
  void Write(LogLevel, int, std::string_view messageTemplate, std::span<const std::string> values,
             const std::exception* error) override {
    RequireOneLine(service::RenderMessageTemplate(messageTemplate, values));
    if (error) RequireOneLine(service::EscapeControlCharacters(service::ExceptionText(*error)));
  }

 private:
  static void RequireOneLine(const std::string& text) {
    if (text.find_first_of("\r\n") != std::string::npos) std::abort();
  }
};

}  // namespace kt450::fuzzing
