#include "service/host/exception_stage.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "model/errors.hpp"
#include "service/host/attempt.hpp"
#include "service/host/http_context.hpp"
#include "service/host/logging.hpp"

namespace kt450::service {
namespace {

bool IsCancellationOrIoFailure(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const OperationCanceledException&) {
    return true;
  } catch (const IOException&) {
    return true;
  } catch (const boost::system::system_error&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

const std::exception* ErrorObject(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    // The object lives as long as `error` refers to it.
    return &e;
  } catch (...) {
    return nullptr;
  }
}

Awaitable<std::exception_ptr> ExceptionHandlerStage::HandleAsync(
    HttpContext& context, std::exception_ptr error, const IErrorHandler& handler) const {
  context.Response.Clear();
  if (context.RequestAborted.IsCancellationRequested() && IsCancellationOrIoFailure(error)) {
    context.Response.StatusCode = 499;
    co_return nullptr;
  }
  context.Response.StatusCode = 500;
  context.Response.SetHeader("Cache-Control", "no-cache,no-store");
  context.Response.SetHeader("Pragma", "no-cache");
  context.Response.SetHeader("Expires", "-1");
  auto invocation = co_await Attempt(handler.InvokeAsync(context, error));
  const std::exception_ptr second = invocation.Failure ? invocation.Failure : *invocation.Value;
  if (!second) co_return nullptr;
  if (logger_ && logger_->IsEnabled(LogLevel::Error)) {
    if (const std::exception* e = ErrorObject(second))
      logger_->Write(LogLevel::Error, 0,
                     "An exception was thrown attempting to execute the error handler.", {}, e);
  }
  co_return error;
}

void WriteUnhandledFailure(HttpContext& context, std::exception_ptr error, bool developerPage) {
  context.Response.Clear();
  context.Response.StatusCode = 500;
  if (!developerPage) return;
  std::string description = "An unhandled exception occurred while processing the request.\n\n";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    description += ExceptionText(e);
  } catch (...) {
    description += "unknown error";
  }
  context.Response.SetContentType("text/plain; charset=utf-8");
  context.Response.Body = description + "\n";
}

}  // namespace kt450::service
