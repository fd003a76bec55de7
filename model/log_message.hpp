#pragma once
// Writes one templated message through an ILogger, each value in its
// printable form. Does nothing, and prints nothing, when there is no logger or
// the level is off, so callers may log freely on hot paths.

#include <array>
#include <exception>
#include <string>
#include <string_view>

#include "model/logger.hpp"
#include "model/to_string.hpp"

namespace kt450 {

namespace detail {
template <typename... Args>
void WriteLog(ILogger* logger, LogLevel level, const std::exception* error,
              std::string_view messageTemplate, const Args&... values) {
  if (logger == nullptr || !logger->IsEnabled(level)) return;
  const std::array<std::string, sizeof...(Args)> printed{ToString(values)...};
  logger->Write(level, 0, messageTemplate, printed, error);
}
}  // namespace detail

template <typename... Args>
void LogMessage(ILogger* logger, LogLevel level, std::string_view messageTemplate,
                const Args&... values) {
  detail::WriteLog(logger, level, nullptr, messageTemplate, values...);
}

// The same with an error attached, for the layout's exception field.
template <typename... Args>
void LogMessage(ILogger* logger, LogLevel level, const std::exception& error,
                std::string_view messageTemplate, const Args&... values) {
  detail::WriteLog(logger, level, &error, messageTemplate, values...);
}

}  // namespace kt450
