#pragma once
// The global error handler, and the exception stage around it that decides
// whether a failed request reaches it at all.

#include <exception>
#include <functional>
#include <memory>

#include "model/awaitable.hpp"
#include "model/logger.hpp"

namespace kt450::service {

class HttpContext;

// The validation test of the service: the error is the command validators'
// ValidationException.
bool IsValidationException(const std::exception& error);

class GlobalErrorHandler {
 public:
  using ValidationTest = std::function<bool(const std::exception&)>;

  // `isValidationFailure` tells the command validators' error apart; it is
  // answered 400, every other error 500.
  GlobalErrorHandler(std::shared_ptr<ILogger> logger, ValidationTest isValidationFailure)
      : logger_(std::move(logger)), isValidationFailure_(std::move(isValidationFailure)) {}

  // Disposes the stored session and empties the store, tells every hub
  // client the error text, logs, and answers with the text as a JSON string.
  // Gives back its own failure, if any.
  Awaitable<std::exception_ptr> InvokeAsync(HttpContext& context, std::exception_ptr error) const;

 private:
  std::shared_ptr<ILogger> logger_;
  ValidationTest isValidationFailure_;
};

class ExceptionHandlerStage {
 public:
  explicit ExceptionHandlerStage(std::shared_ptr<ILogger> stageLogger)
      : logger_(std::move(stageLogger)) {}

  // Answers a failed request: 499 for a cancellation or input/output failure
  // of a request the client aborted, else the global error handler's answer
  // with the no-cache headers. When the handler itself fails it gives back
  // the original error for the outermost stage to answer.
  Awaitable<std::exception_ptr> HandleAsync(HttpContext& context, std::exception_ptr error,
                                            const GlobalErrorHandler& handler) const;

 private:
  std::shared_ptr<ILogger> logger_;
};

// The outermost answer to a failure no stage handled: 500 with an empty body,
// or in development a page describing the failure.
void WriteUnhandledFailure(HttpContext& context, std::exception_ptr error, bool developerPage);

}  // namespace kt450::service
