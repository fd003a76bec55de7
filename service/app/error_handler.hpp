#pragma once
// The global error handler: what a failed request of the API answers, and
// what the failure does to the session and the hub's clients.

#include <exception>
#include <functional>
#include <memory>
#include <string_view>

#include "model/awaitable.hpp"
#include "model/logger.hpp"
#include "service/host/exception_stage.hpp"

namespace kt450::service {

class HttpContext;

// The validation test of the service: the error is the command validators'
// ValidationException.
bool IsValidationException(const std::exception& error);

class GlobalErrorHandler : public IErrorHandler {
 public:
  using ValidationTest = std::function<bool(const std::exception&)>;
  static constexpr std::string_view kCategory = "kt450::service::GlobalErrorHandler";

  // `isValidationFailure` tells the command validators' error apart; it is
  // answered 400, every other error 500.
  GlobalErrorHandler(std::shared_ptr<ILogger> logger, ValidationTest isValidationFailure)
      : logger_(std::move(logger)), isValidationFailure_(std::move(isValidationFailure)) {}

  // Disposes the stored session and empties the store, tells every hub
  // client the error text, logs, and answers with the text as a JSON string.
  // Gives back its own failure, if any.
  Awaitable<std::exception_ptr> InvokeAsync(HttpContext& context,
                                            std::exception_ptr error) const override;

 private:
  std::shared_ptr<ILogger> logger_;
  ValidationTest isValidationFailure_;
};

}  // namespace kt450::service
