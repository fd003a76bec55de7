#pragma once
// Logs a failure that was caught as an exception_ptr, so that a coroutine can
// leave its catch block (where it may not await) and log after cleaning up.

#include <exception>
#include <string_view>

#include "model/log_message.hpp"

namespace kt450 {

inline void LogFailure(ILogger* logger, LogLevel level, const std::exception_ptr& failure,
                       std::string_view messageTemplate) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    LogMessage(logger, level, error, messageTemplate);
  } catch (...) {
    LogMessage(logger, level, messageTemplate);
  }
}

}  // namespace kt450
