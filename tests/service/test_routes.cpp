#include "test_routes.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json.hpp>

#include "device/validation.hpp"
#include "service/host/date_time_text.hpp"
#include "service/host/json_text.hpp"
#include "service/host/route_builder.hpp"

namespace kt450::service::testing {
namespace {

namespace asio = boost::asio;

TestCommand ReadTestCommand(std::string_view text) {
  auto value = boost::json::parse(text);
  const auto& object = value.as_object();
  const auto* altitude = object.if_contains("altitude");
  if (!altitude) throw std::invalid_argument("altitude is required");
  return TestCommand{static_cast<int>(altitude->as_int64())};
}

BodyContract<TestCommand> Contract(std::string typeName) {
  return {
      std::move(typeName), ReadTestCommand,
      R"({"type":"object","required":["altitude"],"properties":{"altitude":{"type":"integer"}}})"};
}

FromServices<ScopeStore> Store() { return {"store", "ScopeStore"}; }
FromServices<IHubClients> Hub() { return {"kT450Hub", "IHubContext<KT450Hub>"}; }
FromAborted Aborted() { return {"cancellationToken"}; }

}  // namespace

void TestRoutesState::Release(TestHost& host) {
  host.OnServiceThread([this] {
    if (Gate) Gate->cancel();
    return 0;
  });
}

void MapTestRoutes(ServiceHost& host, TestRoutesState& state) {
  RouteGroup& api = host.Api();
  MapPost(
      api, "calibrate",
      [&state](TestCommand command, ScopeStore&, IHubClients&,
               CancellationToken) -> Awaitable<Result> {
        ++state.HandlerCalls;
        co_return Result::Ok(WriteJsonString("altitude " + std::to_string(command.Altitude)));
      },
      FromBody<TestCommand>{"command", Contract("CalibrateCommand")}, Store(), Hub(), Aborted());

  MapPost(
      api, "setTime",
      [&state](DateTime dateTime, ScopeStore&, IHubClients&,
               CancellationToken) -> Awaitable<Result> {
        ++state.HandlerCalls;
        co_return Result::Ok(WriteJsonString(std::to_string(dateTime.Ticks()) + " " +
                                             std::to_string(static_cast<int>(dateTime.Kind()))));
      },
      FromQueryParsed<DateTime>{"dateTime", "DateTime", ParseInvariantDateTime,
                                R"({"type":"string","format":"date-time"})"},
      Store(), Hub(), Aborted());

  MapPost(
      api, "saveV1Settings",
      [&state](TestCommand, std::optional<std::string> pincode, ScopeStore&, IHubClients&,
               CancellationToken) -> Awaitable<Result> {
        ++state.HandlerCalls;
        co_return Result::Ok(pincode ? WriteJsonString(*pincode) : "null");
      },
      FromBody<TestCommand>{"data", Contract("V1Data")}, FromQueryText{"overridingPincode"},
      Store(), Hub(), Aborted());

  MapPost(
      api, "recover/{identifier}",
      [&state](HttpContext& context, std::optional<std::string> identifier, ScopeStore&,
               IHubClients&, CancellationToken) -> Awaitable<Result> {
        ++state.HandlerCalls;
        std::string body = co_await context.ReadBodyAsync();
        co_return Result::Ok(WriteJsonString(identifier.value_or("(none)") + ":" + body));
      },
      FromContext{"context"}, FromRouteOrQuery{"identifier"}, Store(), Hub(), Aborted());

  MapPost(
      api, "updateFirmware",
      [&state](HttpContext& context, ScopeStore& store) -> Awaitable<Result> {
        ++state.HandlerCalls;
        if (!store.Scope()) co_return Result::BadRequest(WriteJsonString("No scope exist"));
        std::string body = co_await context.ReadBodyAsync();
        co_return Result::Ok(WriteJsonString(std::to_string(body.size())));
      },
      FromContext{"context"}, Store());

  MapPost(
      api, "deleteLog",
      [&state](ScopeStore&, IHubClients&, CancellationToken) -> Awaitable<Result> {
        ++state.HandlerCalls;
        co_return Result::Ok();
      },
      Store(), Hub(), Aborted());

  MapGet(
      api, "ports",
      [](ScopeStore&) { return Result::BadRequest(WriteJsonString("No scope exist")); }, Store())
      .Metadata.Produces.reset();

  MapGet(
      api, "fail",
      [&state](HttpContext& context, ScopeStore&) -> Awaitable<Result> {
        ++state.HandlerCalls;
        auto kind = context.QueryValues("kind");
        std::string k = kind.empty() ? "" : kind[0];
        if (k == "validation")
          throw TestValidationError(
              "Validation failed: \r\n -- Retest1: 'Retest1' must be between 0 and 250. You entered 300. Severity: Error");
        if (k == "rejected")
          throw ValidationException(std::vector<ValidationFailure>{
              {"Pincode", "'Pincode' must be between 0 and 9999. You entered 12345.",
               "'Pincode' must be between 0 and 9999. You entered ****."},
              {"OverridePincodeTime",
               "'Override Pincode Time' must be between 0 and 2200. You entered 2500.",
               "'Override Pincode Time' must be between 0 and 2200. You entered 2500."}});
        if (k == "state")
          throw InterlockStateException("Serial \"<HS&CB>\" isn't 8 + `long`: caf\xC3\xA9\x7F");
        if (k == "connection") throw InterlockConnectionException("No interlock is connected");
        if (k == "read")
          throw InterlockReadException("Wrong buffer length for X, expected: 22, actual: 3");
        co_return Result::Ok();
      },
      FromContext{"context"}, Store());

  MapGet(
      api, "hold",
      [&state](HttpContext& context, CancellationToken token) -> Awaitable<Result> {
        auto n = context.QueryValues("n");
        state.Arrivals.push_back(n.empty() ? -1 : std::stoi(n[0]));
        if (!context.QueryValues("wait").empty()) {
          state.Gate = std::make_unique<asio::steady_timer>(co_await asio::this_coro::executor,
                                                            asio::steady_timer::time_point::max());
          CancellationRegistration onAbort(token, [&state] { state.Gate->cancel(); });
          state.HoldEntered.Set();
          co_await state.Gate->async_wait(asio::as_tuple(asio::use_awaitable));
          token.ThrowIfCancellationRequested();
        }
        co_return Result::Ok(WriteJsonString(n.empty() ? "" : n[0]));
      },
      FromContext{"context"}, Aborted());
}

TestHost::RouteMap WithTestRoutes(TestRoutesState& state) {
  return [&state](ServiceHost& host, TestHost& test) {
    MapTestRoutes(host, state);
    test.AtStop([&state] { state.Gate.reset(); });
  };
}

bool IsTestValidationError(const std::exception& error) {
  return dynamic_cast<const TestValidationError*>(&error) != nullptr;
}

}  // namespace kt450::service::testing
