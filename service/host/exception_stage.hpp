#pragma once
// The exception stage of the request pipeline: it decides whether a failed
// request reaches the error handler at all, and answers what no handler
// answered. The handler itself belongs to the application.

#include <exception>
#include <memory>

#include "model/awaitable.hpp"
#include "model/logger.hpp"

namespace kt450::service {

class HttpContext;

// Answers a failed request. Gives back its own failure, if any.
class IErrorHandler {
 public:
  virtual ~IErrorHandler() = default;
  virtual Awaitable<std::exception_ptr> InvokeAsync(HttpContext& context,
                                                    std::exception_ptr error) const = 0;
};

class ExceptionHandlerStage {
 public:
  explicit ExceptionHandlerStage(std::shared_ptr<ILogger> stageLogger)
      : logger_(std::move(stageLogger)) {}

  // Answers a failed request: 499 for a cancellation or input/output failure
  // of a request the client aborted, else the error handler's answer with
  // the no-cache headers. When the handler itself fails it gives back the
  // original error for the outermost stage to answer.
  Awaitable<std::exception_ptr> HandleAsync(HttpContext& context, std::exception_ptr error,
                                            const IErrorHandler& handler) const;

 private:
  std::shared_ptr<ILogger> logger_;
};

// The outermost answer to a failure no stage handled: 500 with an empty body,
// or in development a page describing the failure.
void WriteUnhandledFailure(HttpContext& context, std::exception_ptr error, bool developerPage);

// The error object behind `error`, or null when it is no std::exception. The
// object lives as long as `error` refers to it.
const std::exception* ErrorObject(std::exception_ptr error);

}  // namespace kt450::service
