#include "service/app/error_handler.hpp"

#include <boost/asio/awaitable.hpp>
#include <optional>

#include "device/validation.hpp"
#include "model/errors.hpp"
#include "service/app/scope_store.hpp"
#include "service/host/attempt.hpp"
#include "service/host/exception_stage.hpp"
#include "service/host/http_context.hpp"
#include "service/host/json_text.hpp"
#include "service/host/services.hpp"
#include "service/hub/hub_arguments.hpp"
#include "service/hub/hub_clients.hpp"

namespace kt450::service {
namespace {

constexpr const char* kJson = "application/json";

}  // namespace

bool IsValidationException(const std::exception& error) {
  return dynamic_cast<const ValidationException*>(&error) != nullptr;
}

Awaitable<std::exception_ptr> GlobalErrorHandler::InvokeAsync(HttpContext& context,
                                                              std::exception_ptr error) const {
  static const std::exception unknown;
  const std::exception* failure = ErrorObject(error);
  if (!failure) failure = &unknown;
  std::string message = MessageOf(*failure);

  ServiceProvider& services = context.Services();
  ScopeStore& store = services.Get<ScopeStore>();
  IHubClients& hub = services.Get<IHubClients>();
  const JsonStringWriters* writers = services.Find<JsonStringWriters>();

  // A session whose disposal fails is of no further use either: the store
  // is emptied all the same, else it would fail every later request too.
  const auto disposal = co_await Attempt(store.DisposeAsync());
  if (disposal.Failure) co_return disposal.Failure;

  auto writeHub = writers && writers->Hub ? writers->Hub : WriteJsonString;
  auto writeHttp = writers && writers->Http ? writers->Http : WriteJsonString;
  hub.SendAll("SendMessageToClient",
              HubArguments().Written(writeHub(message)).Null().Null().Null().Json());

  context.Response.StatusCode = isValidationFailure_ && isValidationFailure_(*failure) ? 400 : 500;

  if (logger_) {
    // A rejected command's text may quote an entered PIN: the log gets the
    // masked text, while the client and the hub keep the exact one.
    std::optional<ValidationException> masked;
    if (const auto* rejected = dynamic_cast<const ValidationException*>(failure))
      masked.emplace(rejected->MaskedMessage());
    const std::exception* logged = masked ? &*masked : failure;
    if (dynamic_cast<const InterlockConnectionException*>(failure)) {
      if (logger_->IsEnabled(LogLevel::Debug))
        logger_->Write(LogLevel::Debug, 0, "Interlock connection issue", {}, logged);
    } else if (logger_->IsEnabled(LogLevel::Error)) {
      logger_->Write(LogLevel::Error, 0, "Something went wrong", {}, logged);
    }
  }

  context.Response.SetContentType(kJson);
  context.Response.Body = writeHttp(message);
  co_return nullptr;
}

}  // namespace kt450::service
