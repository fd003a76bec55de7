#pragma once
// Declaring a route: its method and pattern, the handler, and one source per
// handler parameter in order. The sources give the endpoint metadata (the
// accepted body, one binding record per parameter, the query and path
// values of the API description) and bind the values per request; the
// request delegate binds them in order, calls the handler and writes its
// Result.
//
//   MapPost(api, "setDetails", SetDetails,
//           FromBody<SetDetailsCommand>{"command", contract},
//           FromServices<ScopeStore>{"store", "ScopeStore"},
//           FromServices<IHubClients>{"kT450Hub", "IHubContext<KT450Hub>"},
//           FromAborted{"cancellationToken"});
//
// A handler returns Result or Awaitable<Result>.

#include <boost/algorithm/string/predicate.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "model/cancellation.hpp"
#include "model/logger.hpp"
#include "service/host/attempt.hpp"
#include "service/host/bad_http_request.hpp"
#include "service/host/binding.hpp"
#include "service/host/endpoint.hpp"
#include "service/host/http_context.hpp"
#include "service/host/json_text.hpp"
#include "service/host/logging.hpp"
#include "service/host/logging_configuration.hpp"
#include "service/host/results.hpp"
#include "service/host/router.hpp"
#include "service/host/services.hpp"

namespace kt450::service {

// How a body type is read: its name in messages, the reader from JSON text
// (raising any error for text it cannot read; the JSON literal null never
// reaches it), and its JSON schema for the API description.
template <class T>
struct BodyContract {
  std::string TypeName;
  std::function<T(std::string_view)> Read;
  std::string Schema;
};

template <class T>
struct BodyResolution {
  bool Ok = false;
  std::optional<T> Value;
};

namespace detail {
inline bool IsJsonNullLiteral(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text == "null";
}

// Tells the reporter of a body that could not be read and gives the status
// that answers it; a failure that is no std::exception goes on to the caller.
inline int ReportUnreadBody(const LogOrThrowExceptionHelper& reporter, std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const BadHttpRequestException& e) {
    reporter.RequestBodyIOException(e);
    return e.StatusCode();
  } catch (const std::exception& e) {
    reporter.RequestBodyIOException(e);
    return 400;
  }
}
}  // namespace detail

// Reads a JSON body parameter. On failure the response status is set and the
// reporter has logged (or raised, in development).
template <class T>
Awaitable<BodyResolution<T>> TryResolveBodyAsync(HttpContext& context,
                                                 const LogOrThrowExceptionHelper& reporter,
                                                 bool allowEmpty,
                                                 const std::string& parameterTypeText,
                                                 const std::string& parameterName,
                                                 const BodyContract<T>& contract, bool isInferred) {
  std::optional<T> value;
  if (context.CanHaveBody()) {
    auto contentType = context.ContentType();
    if (!contentType || !IsJsonMediaType(*contentType)) {
      reporter.UnexpectedJsonContentType(contentType);
      context.Response.StatusCode = 415;
      co_return BodyResolution<T>{};
    }
    auto reading = co_await Attempt(context.ReadBodyAsync());
    if (reading.Failure) {
      context.Response.StatusCode = detail::ReportUnreadBody(reporter, reading.Failure);
      co_return BodyResolution<T>{};
    }
    const std::string text = std::move(*reading.Value);
    if (!detail::IsJsonNullLiteral(text)) {
      try {
        value = contract.Read(text);
      } catch (const BadHttpRequestException&) {
        throw;
      } catch (const std::exception& e) {
        reporter.InvalidJsonRequestBody(parameterTypeText, parameterName, e);
        context.Response.StatusCode = 400;
        co_return BodyResolution<T>{};
      }
    }
  }
  if (allowEmpty || value) co_return BodyResolution<T>{true, std::move(value)};
  if (isInferred)
    reporter.ImplicitBodyNotProvided(parameterName);
  else
    reporter.RequiredParameterNotProvided(parameterTypeText, parameterName, "body");
  context.Response.StatusCode = 400;
  co_return BodyResolution<T>{};
}

// Query values as one text: absent gives none, several are joined with ","
// leaving empty ones out.
inline std::optional<std::string> JoinedQueryValue(const std::vector<std::string>& values) {
  if (values.empty()) return std::nullopt;
  if (values.size() == 1) return values[0];
  std::string joined;
  for (const auto& v : values) {
    if (v.empty()) continue;
    if (!joined.empty()) joined += ',';
    joined += v;
  }
  return joined;
}

// What a route's sources share: the reporter, made once per route.
struct RouteBindingState {
  LogOrThrowExceptionHelper Reporter;
};

template <class T>
struct FromBody {
  using Value = T;
  static constexpr bool IsAsync = true;
  std::string Name;
  BodyContract<T> Contract;

  void Describe(EndpointMetadata& metadata, int position) const {
    metadata.Accepts = AcceptsMetadata{GeneratedMetadataConstants::JsonContentType(),
                                       Contract.TypeName, false, Contract.Schema};
    metadata.Parameters.push_back({Name, {Name, Contract.TypeName, position}, false, false, false});
  }
  void Prepare(const RouteGroup&, std::string_view) {}
  Awaitable<bool> BindAsync(HttpContext& context, const RouteBindingState& state, bool&,
                            std::optional<Value>& out) const {
    auto resolved = co_await TryResolveBodyAsync(context, state.Reporter, false, Contract.TypeName,
                                                 Name, Contract, false);
    if (!resolved.Ok) co_return false;
    out = std::move(resolved.Value);
    co_return true;
  }
};

// A required query value parsed from text: a missing value or one that does
// not parse is reported and keeps the handler from running.
template <class T>
struct FromQueryParsed {
  using Value = T;
  static constexpr bool IsAsync = false;
  std::string Name;
  std::string TypeName;
  std::function<std::optional<T>(std::string_view)> Parse;
  std::string Schema;

  void Describe(EndpointMetadata& metadata, int position) const {
    metadata.Parameters.push_back({Name, {Name, TypeName, position}, true, false, false});
    metadata.ApiParameters.push_back({Name, ApiParameter::Location::Query, true, Schema});
  }
  void Prepare(const RouteGroup&, std::string_view) {}
  bool Bind(HttpContext& context, const RouteBindingState& state, bool& failed,
            std::optional<Value>& out) const {
    auto values = context.QueryValues(Name);
    if (values.empty() || (values.size() == 1 && values[0].empty())) {
      state.Reporter.RequiredParameterNotProvided(TypeName, Name, "query string");
      failed = true;
    }
    std::string text = JoinedQueryValue(values).value_or("");
    std::optional<T> parsed = Parse(text);
    if (!parsed && !text.empty()) {
      state.Reporter.ParameterBindingFailed(TypeName, Name, text);
      failed = true;
    }
    out = parsed ? std::move(*parsed) : T{};
    return true;
  }
};

// An optional query text; it never fails.
struct FromQueryText {
  using Value = std::optional<std::string>;
  static constexpr bool IsAsync = false;
  std::string Name;
  std::string Schema = R"({"type":"string"})";

  void Describe(EndpointMetadata& metadata, int position) const {
    metadata.Parameters.push_back({Name, {Name, "String", position}, false, false, true});
    metadata.ApiParameters.push_back({Name, ApiParameter::Location::Query, false, Schema});
  }
  void Prepare(const RouteGroup&, std::string_view) {}
  bool Bind(HttpContext& context, const RouteBindingState&, bool&,
            std::optional<Value>& out) const {
    out = JoinedQueryValue(context.QueryValues(Name));
    return true;
  }
};

// A route value when the pattern names it, else the query values of that
// name; it never fails.
struct FromRouteOrQuery {
  using Value = std::optional<std::string>;
  static constexpr bool IsAsync = false;
  std::string Name;
  std::string Schema = R"({"type":"string"})";
  bool InRoute = false;

  void Describe(EndpointMetadata& metadata, int position) const {
    metadata.Parameters.push_back({Name, {Name, "String", position}, false, false, true});
  }
  void Prepare(const RouteGroup&, std::string_view pattern) {
    InRoute = boost::algorithm::icontains(pattern, "{" + Name + "}");
  }
  void DescribeLocation(EndpointMetadata& metadata) const {
    metadata.ApiParameters.push_back(
        {Name, InRoute ? ApiParameter::Location::Path : ApiParameter::Location::Query, InRoute,
         Schema});
  }
  bool Bind(HttpContext& context, const RouteBindingState&, bool&,
            std::optional<Value>& out) const {
    out = InRoute ? context.RouteValue(Name) : JoinedQueryValue(context.QueryValues(Name));
    return true;
  }
};

// A registered service; resolved once, when the route is built.
template <class T>
struct FromServices {
  using Value = std::reference_wrapper<T>;
  static constexpr bool IsAsync = false;
  std::string Name;
  std::string TypeName;
  T* Instance = nullptr;

  void Describe(EndpointMetadata& metadata, int position) const {
    metadata.Parameters.push_back({Name, {Name, TypeName, position}, false, false, false});
  }
  void Prepare(const RouteGroup& group, std::string_view) {
    Instance = group.Services().template Find<T>();
    if (!Instance)
      throw InvalidOperationException("The parameter \"" + Name + "\" needs the service " +
                                      TypeName + ", which is not registered.");
  }
  bool Bind(HttpContext&, const RouteBindingState&, bool&, std::optional<Value>& out) const {
    out.emplace(*Instance);
    return true;
  }
};

// The request itself; its body is left unread for the handler.
struct FromContext {
  using Value = std::reference_wrapper<HttpContext>;
  static constexpr bool IsAsync = false;
  std::string Name;

  void Describe(EndpointMetadata& metadata, int position) const {
    metadata.Parameters.push_back({Name, {Name, "HttpContext", position}, false, false, false});
  }
  void Prepare(const RouteGroup&, std::string_view) {}
  bool Bind(HttpContext& context, const RouteBindingState&, bool&,
            std::optional<Value>& out) const {
    out.emplace(context);
    return true;
  }
};

// The request-abort token: cancelled when the client goes away.
struct FromAborted {
  using Value = CancellationToken;
  static constexpr bool IsAsync = false;
  std::string Name;

  void Describe(EndpointMetadata& metadata, int position) const {
    metadata.Parameters.push_back(
        {Name, {Name, "CancellationToken", position}, false, false, false});
  }
  void Prepare(const RouteGroup&, std::string_view) {}
  bool Bind(HttpContext& context, const RouteBindingState&, bool&,
            std::optional<Value>& out) const {
    out = context.RequestAborted;
    return true;
  }
};

namespace detail {

template <class Handler, class... Sources>
struct RouteState {
  RouteBindingState Binding;
  Handler Call;
  std::tuple<Sources...> Parameters;
};

template <std::size_t I, class State, class Values>
Awaitable<bool> BindFrom(const State& state, HttpContext& context, bool& failed, Values& values) {
  if constexpr (I == std::tuple_size_v<Values>) {
    co_return true;
  } else {
    const auto& source = std::get<I>(state.Parameters);
    bool ok;
    if constexpr (std::decay_t<decltype(source)>::IsAsync)
      ok = co_await source.BindAsync(context, state.Binding, failed, std::get<I>(values));
    else
      ok = source.Bind(context, state.Binding, failed, std::get<I>(values));
    if (!ok) co_return false;
    co_return co_await BindFrom<I + 1>(state, context, failed, values);
  }
}

template <class State, class Values, std::size_t... I>
auto Call(const State& state, Values& values, std::index_sequence<I...>) {
  return state.Call(std::move(*std::get<I>(values))...);
}

template <class Handler, class... Sources>
Awaitable<void> RunRoute(std::shared_ptr<const RouteState<Handler, Sources...>> state,
                         HttpContext& context) {
  bool failed = false;
  std::tuple<std::optional<typename Sources::Value>...> values;
  const bool bound = co_await BindFrom<0>(*state, context, failed, values);
  if (!bound) co_return;
  if (failed) {
    context.Response.StatusCode = 400;
    co_return;
  }
  using Returned = decltype(Call(*state, values, std::index_sequence_for<Sources...>{}));
  if constexpr (std::is_same_v<Returned, Result>) {
    Result result = Call(*state, values, std::index_sequence_for<Sources...>{});
    result.Execute(context);
  } else {
    Result result = co_await Call(*state, values, std::index_sequence_for<Sources...>{});
    result.Execute(context);
  }
}

template <class Source>
void DescribeLocation(const Source& source, EndpointMetadata& metadata) {
  if constexpr (requires { source.DescribeLocation(metadata); }) source.DescribeLocation(metadata);
}

}  // namespace detail

template <class Handler, class... Sources>
Endpoint& Map(RouteGroup& group, std::string method, std::string_view pattern, Handler handler,
              Sources... sources) {
  (sources.Prepare(group, pattern), ...);
  EndpointMetadata metadata;
  int position = 0;
  ((sources.Describe(metadata, position++), detail::DescribeLocation(sources, metadata)), ...);
  metadata.Produces =
      ProducesResponseTypeMetadata{200, "IResult", GeneratedMetadataConstants::JsonContentType()};

  ServiceProvider& services = group.Services();
  std::shared_ptr<ILogger> logger;
  if (auto* loggers = services.Find<ILoggerFactory>())
    logger = loggers->CreateLogger(kRequestBindingCategory);
  bool shouldThrow = false;
  if (auto* options = services.Find<RouteHandlerOptions>())
    shouldThrow = options->ThrowOnBadRequest;

  auto state = std::make_shared<const detail::RouteState<Handler, Sources...>>(
      detail::RouteState<Handler, Sources...>{
          RouteBindingState{LogOrThrowExceptionHelper(std::move(logger), shouldThrow)},
          std::move(handler), std::tuple<Sources...>(std::move(sources)...)});
  RequestDelegate run = [state](HttpContext& context) { return detail::RunRoute(state, context); };
  return group.Add(std::move(method), pattern, std::move(metadata), std::move(run));
}

template <class Handler, class... Sources>
Endpoint& MapGet(RouteGroup& group, std::string_view pattern, Handler handler, Sources... sources) {
  return Map(group, "GET", pattern, std::move(handler), std::move(sources)...);
}

template <class Handler, class... Sources>
Endpoint& MapPost(RouteGroup& group, std::string_view pattern, Handler handler,
                  Sources... sources) {
  return Map(group, "POST", pattern, std::move(handler), std::move(sources)...);
}

}  // namespace kt450::service
