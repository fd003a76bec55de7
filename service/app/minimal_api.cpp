#include "service/app/minimal_api.hpp"

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "contract/json_contract.hpp"
#include "contract/json_schema.hpp"
#include "device/clock.hpp"
#include "model/kt450_factory.hpp"
#include "service/app/progress_relays.hpp"
#include "service/app/scope_store.hpp"
#include "service/app/settings_export.hpp"
#include "service/app/settings_import.hpp"
#include "service/app/text_answers.hpp"
#include "service/host/attempt.hpp"
#include "service/host/date_time_text.hpp"
#include "service/host/http_context.hpp"
#include "service/host/logging.hpp"
#include "service/host/route_builder.hpp"
#include "service/host/service_host.hpp"
#include "service/hub/hub_clients.hpp"

namespace kt450::service {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kPauseAfterFailedConnect = 1000ms;

// ---- parameters, by the names and type texts the binding reports use ----

FromServices<IKT450Factory> Factory() { return {"factory", "IKT450Factory"}; }
FromServices<ScopeStore> Store() { return {"store", "ScopeStore"}; }
FromServices<IHubClients> HubContext() { return {"kT450Hub", "IHubContext<KT450Hub>"}; }
FromAborted Aborted() { return {"cancellationToken"}; }
FromContext Context() { return {"context"}; }
FromRouteOrQuery Identifier() { return {"identifier"}; }

template <class T>
FromBody<T> Body(std::string name, std::string typeName) {
  return {std::move(name),
          {std::move(typeName),
           [](std::string_view text) { return ReadJson<T>(text, JsonChannel::Http()); },
           JsonSchema<T>(JsonChannel::Http())}};
}

template <class T>
FromBody<T> CommandBody(std::string typeName) {
  return Body<T>("command", std::move(typeName));
}

FromQueryParsed<DateTime> DateTimeQuery() {
  return {"dateTime", "DateTime", ParseInvariantDateTime,
          R"({"type":"string","format":"date-time"})"};
}

// The session as the operation left it, read again from the store.
Result Session(const ScopeStore& store) {
  if (!store.Scope()) return Result::Ok();
  return Result::Ok(WriteJson(*store.Scope(), JsonChannel::Http()));
}

// Runs `operation` on the stored session and answers the session; without a
// session the operation is not run.
template <class Operation>
Awaitable<Result> OnSession(ScopeStore& store, Operation operation) {
  co_return co_await store.WithScopeAsync([&](IKT450Scope& scope) -> Awaitable<Result> {
    co_await operation(scope);
    co_return Session(store);
  });
}

// ---- routes ----

Awaitable<Result> Connect(IKT450Factory& factory, ScopeStore& store, IHubClients& hub,
                          CancellationToken token) {
  PortProgress relay = RelayProgressToClients(hub, token).WithPort();
  if (store.Scope()) co_return Session(store);
  auto search = co_await Attempt(factory.CreateScopeAsync(relay, token));
  if (search.Failure) {
    // A failed search is answered a second late; an abort ends the pause,
    // and its cancellation is raised in place of the failure.
    co_await SteadyClock()->Delay(kPauseAfterFailedConnect, token);
    std::rethrow_exception(search.Failure);
  }
  store.Replace(std::move(*search.Value));
  if (!store.Scope()) co_return Refusal("Could not connect to an interlock!");
  co_return Session(store);
}

Awaitable<Result> Dispose(ScopeStore& store, IHubClients&, CancellationToken) {
  const bool disposed = co_await store.DisposeAsync();
  co_return Text(disposed ? "Disposed" : "Already disposed");
}

Result Ports(IKT450Factory& factory, IHubClients&, CancellationToken) {
  return Result::Ok(WriteJson(factory.GetIdentifiers(), JsonChannel::Http()));
}

Awaitable<Result> Reboot(ScopeStore& store, CancellationToken token) {
  co_return co_await OnSession(store, [&](IKT450Scope& scope) { return scope.RebootAsync(token); });
}

// A read whose steps are plain texts.
template <Awaitable<void> (IKT450Scope::*Load)(StepProgress, CancellationToken)>
Awaitable<Result> Read(ScopeStore& store, IHubClients& hub, CancellationToken token) {
  StepProgress relay = RelayProgressToClients(hub, token).Steps();
  co_return co_await OnSession(store,
                               [&](IKT450Scope& scope) { return (scope.*Load)(relay, token); });
}

// The alternatives route takes the factory as well, and leaves it unused.
Awaitable<Result> LoadAlternatives(IKT450Factory&, ScopeStore& store, IHubClients& hub,
                                   CancellationToken token) {
  return Read<&IKT450Scope::LoadAlternativesAsync>(store, hub, std::move(token));
}

// An operation on a command from the body whose steps are plain texts.
template <class Command,
          Awaitable<void> (IKT450Scope::*Run)(Command, StepProgress, CancellationToken)>
Awaitable<Result> WithCommand(Command command, ScopeStore& store, IHubClients& hub,
                              CancellationToken token) {
  StepProgress relay = RelayProgressToClients(hub, token).Steps();
  co_return co_await OnSession(
      store, [&](IKT450Scope& scope) { return (scope.*Run)(command, relay, token); });
}

Awaitable<Result> EndService(EndServiceCommand command, ScopeStore& store, IHubClients& hub,
                             CancellationToken token) {
  DateTimeProgress relay = RelayProgressToClients(hub, token).WithDateTime();
  co_return co_await OnSession(
      store, [&](IKT450Scope& scope) { return scope.EndServiceAsync(command, relay, token); });
}

Awaitable<Result> SetTime(DateTime dateTime, ScopeStore& store, IHubClients& hub,
                          CancellationToken token) {
  DateTimeProgress relay = RelayProgressToClients(hub, token).WithRequestedDateTime(dateTime);
  co_return co_await store.WithScopeAsync([&](IKT450Scope& scope) -> Awaitable<Result> {
    if (dateTime.Ticks() == 0) co_return Refusal("Missing command to set date/time");
    co_await scope.SetTimeAsync(dateTime, relay, token);
    co_return Session(store);
  });
}

Awaitable<Result> LoadLogHistory(ScopeStore& store, IHubClients& hub, CancellationToken token) {
  PercentageProgress relay = RelayProgressToClients(hub, token).WithPercentage();
  co_return co_await store.WithScopeAsync([&](IKT450Scope& scope) -> Awaitable<Result> {
    const Log log = co_await scope.LoadLogHistoryAsync(relay, token);
    co_return Result::Ok(WriteJson(log, JsonChannel::Http()));
  });
}

Awaitable<Result> DeleteLogHistory(ScopeStore& store, IHubClients& hub, CancellationToken token) {
  PercentageProgress relay = RelayProgressToClients(hub, token).WithPercentage();
  co_return co_await store.WithScopeAsync([&](IKT450Scope& scope) -> Awaitable<Result> {
    co_await scope.DeleteLogHistoryAsync(relay, token);
    co_return Result::Ok();
  });
}

Awaitable<Result> Calibrate(CalibrateCommand command, ScopeStore& store, IHubClients& hub,
                            CancellationToken token) {
  RelayCalibrationStatusToClients statusRelay(hub, token);
  RelayCalibrationResultToClients resultRelay(hub, token);
  co_return co_await OnSession(store, [&](IKT450Scope& scope) {
    return scope.CalibrateAsync(command, statusRelay, resultRelay, token);
  });
}

Bytes BodyBytes(const std::string& body) { return Bytes(body.begin(), body.end()); }

Awaitable<Result> UpdateFirmware(HttpContext& context, ScopeStore& store, IHubClients& hub,
                                 CancellationToken token) {
  PercentageProgress relay = RelayProgressToClients(hub, token).WithPercentage();
  co_return co_await store.WithScopeAsync([&](IKT450Scope& scope) -> Awaitable<Result> {
    // Kept for the settings import, which adapts settings read before the upload.
    const FirmwareVersion before = scope.FirmwareVersion();
    const Bytes firmware = BodyBytes(co_await context.ReadBodyAsync());
    co_await scope.UpdateFirmwareAsync(firmware, relay, token);
    store.SetPreviousFirmwareVersion(before);
    co_return Session(store);
  });
}

Awaitable<Result> UpdateLanguagePack(HttpContext& context, ScopeStore& store, IHubClients& hub,
                                     CancellationToken token) {
  PercentageProgress relay = RelayProgressToClients(hub, token).WithPercentage();
  co_return co_await store.WithScopeAsync([&](IKT450Scope& scope) -> Awaitable<Result> {
    const Bytes languagePack = BodyBytes(co_await context.ReadBodyAsync());
    co_await scope.UpdateLanguagePackAsync(languagePack, relay, token);
    co_return Session(store);
  });
}

// Needs no session: it is how an interlock without working firmware is
// reached. A stored session is replaced, not disposed.
Awaitable<Result> Recover(HttpContext& context, std::optional<std::string> identifier,
                          IKT450Factory& factory, ScopeStore& store, IHubClients& hub,
                          CancellationToken token) {
  RecoveryProgress relay = RelayProgressToClients(hub, token).Recovery();
  const Bytes firmware = BodyBytes(co_await context.ReadBodyAsync());
  store.Replace(co_await factory.RecoverInterlock(firmware, std::move(identifier), relay, token));
  co_return Session(store);
}

Result Export(CommandCollection commandCollection, ScopeStore&, IHubClients&, CancellationToken) {
  return V1Export(commandCollection);
}

}  // namespace

void MinimalApi::UseMinimalApi(ServiceHost& app) {
  RouteGroup& api = app.Api();
  using S = IKT450Scope;

  MapGet(api, "", Connect, Factory(), Store(), HubContext(), Aborted());
  MapGet(api, "dispose", Dispose, Store(), HubContext(), Aborted());
  MapPost(api, "diagnostics", WithCommand<DiagnosticsCommand, &S::LoadDiagnosticsAsync>,
          CommandBody<DiagnosticsCommand>("DiagnosticsCommand"), Store(), HubContext(), Aborted());
  MapGet(api, "alternatives", LoadAlternatives, Factory(), Store(), HubContext(), Aborted());
  MapGet(api, "gyroscope", Read<&S::LoadGyroscopeAsync>, Store(), HubContext(), Aborted());
  MapGet(api, "conditions", Read<&S::LoadConditionsAsync>, Store(), HubContext(), Aborted());
  MapGet(api, "configuration", Read<&S::LoadConfigurationAsync>, Store(), HubContext(), Aborted());
  MapGet(api, "lastservice", Read<&S::LoadLastServiceAsync>, Store(), HubContext(), Aborted());
  MapGet(api, "language/version", Read<&S::LoadLanguagePackVersionAsync>, Store(), HubContext(),
         Aborted());
  // The port list declares no answer of its own.
  MapGet(api, "ports", Ports, Factory(), HubContext(), Aborted()).Metadata.Produces.reset();
  MapPost(api, "reboot", Reboot, Store(), Aborted());
  MapPost(api, "setDetails", WithCommand<SetDetailsCommand, &S::SetDetailsAsync>,
          CommandBody<SetDetailsCommand>("SetDetailsCommand"), Store(), HubContext(), Aborted());
  MapPost(api, "setAlternatives", WithCommand<SetAlternativesCommand, &S::SetAlternativesAsync>,
          CommandBody<SetAlternativesCommand>("SetAlternativesCommand"), Store(), HubContext(),
          Aborted());
  MapPost(api, "setGyroscope", WithCommand<SetGyroscopeCommand, &S::SetGyroscopeAsync>,
          CommandBody<SetGyroscopeCommand>("SetGyroscopeCommand"), Store(), HubContext(),
          Aborted());
  MapPost(api, "setConditions", WithCommand<SetConditionsCommand, &S::SetConditionsAsync>,
          CommandBody<SetConditionsCommand>("SetConditionsCommand"), Store(), HubContext(),
          Aborted());
  MapPost(api, "setConfiguration", WithCommand<SetConfigurationCommand, &S::SetConfigurationAsync>,
          CommandBody<SetConfigurationCommand>("SetConfigurationCommand"), Store(), HubContext(),
          Aborted());
  MapPost(api, "endService", EndService, CommandBody<EndServiceCommand>("EndServiceCommand"),
          Store(), HubContext(), Aborted());
  MapPost(api, "setTime", SetTime, DateTimeQuery(), Store(), HubContext(), Aborted());
  MapGet(api, "history", LoadLogHistory, Store(), HubContext(), Aborted());
  MapPost(api, "deleteLog", DeleteLogHistory, Store(), HubContext(), Aborted());
  MapPost(api, "calibrate", Calibrate, CommandBody<CalibrateCommand>("CalibrateCommand"), Store(),
          HubContext(), Aborted());
  MapPost(api, "updateFirmware", UpdateFirmware, Context(), Store(), HubContext(), Aborted());
  MapPost(api, "updateLanguage", UpdateLanguagePack, Context(), Store(), HubContext(), Aborted());
  MapPost(api, "recover/{identifier}", Recover, Context(), Identifier(), Factory(), Store(),
          HubContext(), Aborted());
  // The export declares no answer of its own.
  MapPost(api, "v1Export", Export,
          Body<CommandCollection>("commandCollection", "CommandCollection"), Store(), HubContext(),
          Aborted())
      .Metadata.Produces.reset();
  std::shared_ptr<ILogger> importLogger;
  if (auto* loggers = api.Services().Find<ILoggerFactory>())
    importLogger = loggers->CreateLogger("kt450::service::MinimalApi");
  MapPost(
      api, "saveV1Settings",
      [importLogger](V1Data data, std::optional<std::string> overridingPincode, ScopeStore& store,
                     IHubClients& hub, CancellationToken token) -> Awaitable<Result> {
        co_return co_await SaveV1Settings(std::move(data), std::move(overridingPincode), store, hub,
                                          importLogger, std::move(token));
      },
      Body<V1Data>("data", "V1Data"), FromQueryText{"overridingPincode"}, Store(), HubContext(),
      Aborted());
}

}  // namespace kt450::service
