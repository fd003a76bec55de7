#include "service/service_host.hpp"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <map>

#include "model/errors.hpp"
#include "service/bad_http_request.hpp"
#include "service/development_endpoints.hpp"
#include "service/host_checks.hpp"
#include "service/http_context.hpp"
#include "service/hub_endpoint.hpp"
#include "service/json_text.hpp"
#include "service/logging.hpp"
#include "service/logging_configuration.hpp"

namespace kt450::service {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
// Bytes the connection reads ahead while a request runs, to notice a client
// that goes away; beyond it, reading waits for the request to consume them.
constexpr std::size_t kReadAheadLimit = 1 << 20;

void LogAt(const std::shared_ptr<ILogger>& logger, LogLevel level, std::string_view text,
           std::initializer_list<std::string> values = {}, const std::exception* error = nullptr) {
  if (!logger || !logger->IsEnabled(level)) return;
  std::vector<std::string> printed(values);
  logger->Write(level, 0, text, printed, error);
}

bool IsUnder(std::string_view path, std::string_view prefix) {
  if (!boost::algorithm::istarts_with(path, prefix)) return false;
  return path.size() == prefix.size() || path[prefix.size()] == '/';
}

// Reads from the socket while the request runs, into the connection's own
// buffer, so that the request-abort token fires when the client goes away.
class AbortWatch {
 public:
  AbortWatch(beast::tcp_stream& stream, beast::flat_buffer& buffer, CancellationTokenSource& aborted)
      : stream_(stream), buffer_(buffer), aborted_(aborted), done_(stream.get_executor()) {}

  void Start() {
    if (running_ || gone_) return;
    running_ = true;
    asio::co_spawn(stream_.get_executor(), Loop(), asio::detached);
  }

  Awaitable<void> StopAsync() {
    if (!running_) co_return;
    stop_.emit(asio::cancellation_type::terminal);
    while (running_) {
      done_.expires_at(asio::steady_timer::time_point::max());
      co_await done_.async_wait(kAwait);
    }
  }

  bool ClientGone() const { return gone_; }

 private:
  Awaitable<void> Loop() {
    while (buffer_.size() < kReadAheadLimit) {
      auto [ec, n] = co_await stream_.socket().async_read_some(
          buffer_.prepare(16 * 1024), asio::bind_cancellation_slot(stop_.slot(), kAwait));
      if (ec == asio::error::operation_aborted) break;
      if (ec) {
        gone_ = true;
        aborted_.Cancel();
        break;
      }
      buffer_.commit(n);
    }
    running_ = false;
    done_.cancel();
  }

  beast::tcp_stream& stream_;
  beast::flat_buffer& buffer_;
  CancellationTokenSource& aborted_;
  asio::cancellation_signal stop_;
  asio::steady_timer done_;
  bool running_ = false;
  bool gone_ = false;
};

// The body of one request, read on demand from the connection.
class ConnectionBody final : public IRequestBodySource {
 public:
  ConnectionBody(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                 http::request_parser<http::empty_body>& header, AbortWatch& watch)
      : stream_(stream), buffer_(buffer), header_(header), watch_(watch) {
    const auto& request = header_.get();
    chunked_ = request.chunked();
    if (auto length = header_.content_length()) length_ = *length;
    expectContinue_ = boost::algorithm::iequals(request[http::field::expect], "100-continue");
  }

  bool CanHaveBody() const override { return chunked_ || length_ > 0; }
  // True once nothing of the body is left on the connection.
  bool Consumed() const { return consumed_ || !CanHaveBody(); }

  Awaitable<std::string> ReadAllAsync() override {
    if (read_) throw InvalidOperationException("The request body has already been read.");
    read_ = true;
    if (!CanHaveBody()) co_return std::string();
    if (length_ > kMaxRequestBodySize) throw TooLarge();
    co_await watch_.StopAsync();
    if (expectContinue_) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      auto [ec, n] = co_await asio::async_write(stream_, asio::buffer(kContinue), kAwait);
      if (ec) throw IOException("The connection failed: " + ec.message());
    }
    http::request_parser<http::string_body> parser(std::move(header_));
    parser.body_limit(kMaxRequestBodySize);
    auto [ec, n] = co_await http::async_read(stream_, buffer_, parser, kAwait);
    watch_.Start();
    if (ec == http::error::body_limit) throw TooLarge();
    if (ec == http::error::partial_message || ec == asio::error::eof)
      throw BadHttpRequestException("Unexpected end of request content.", 400);
    if (ec && ec.category() == http::make_error_code(http::error::bad_chunk).category())
      throw BadHttpRequestException("Malformed request body: " + ec.message(), 400);
    if (ec) throw IOException("The connection failed: " + ec.message());
    consumed_ = true;
    co_return std::move(parser.get().body());
  }

 private:
  static BadHttpRequestException TooLarge() {
    return BadHttpRequestException(
        "Request body too large. The max request body size is " + std::to_string(kMaxRequestBodySize) + " bytes.",
        413);
  }

  beast::tcp_stream& stream_;
  beast::flat_buffer& buffer_;
  http::request_parser<http::empty_body>& header_;
  AbortWatch& watch_;
  std::uint64_t length_ = 0;
  bool chunked_ = false;
  bool expectContinue_ = false;
  bool read_ = false;
  bool consumed_ = false;
};

http::response<http::string_body> ToBeast(HttpResponse&& answer, unsigned version, bool keepAlive) {
  http::response<http::string_body> response;
  response.version(version);
  response.result(static_cast<unsigned>(answer.StatusCode));
  if (answer.StatusCode == 499) response.reason("Client Closed Request");
  for (auto& field : answer.Headers) response.set(field.Name, std::move(field.Value));
  response.body() = std::move(answer.Body);
  response.keep_alive(keepAlive);
  response.prepare_payload();
  return response;
}

}  // namespace

// Every coroutine of the host holds the host's state, so that frames still
// pending when the io_context is torn down never outlive what they use.
struct ServiceHost::Impl : std::enable_shared_from_this<ServiceHost::Impl> {
  Impl(asio::io_context& io, ServiceProvider& services, HostOptions options,
       GlobalErrorHandler::ValidationTest isValidationFailure)
      : Io(io),
        Services(services),
        Options(options),
        Api(Routes, services, std::string(kApiPrefix)),
        Handler(Logger(services, "kt450::service::GlobalErrorHandler"), std::move(isValidationFailure)),
        Stage(Logger(services, kExceptionStageCategory)),
        HostLogger(Logger(services, kHostCategory)) {
    Services.Add(std::make_shared<RouteHandlerOptions>(RouteHandlerOptions{options.Development}));
    Limiters.emplace(std::string(kDefaultPolicy), std::make_unique<ConcurrencyLimiter>(1, 1000));
    Api.RequireRateLimiting(std::string(kDefaultPolicy));
    if (options.Development) MapDevelopmentEndpoints(Routes);
  }

  static std::shared_ptr<ILogger> Logger(ServiceProvider& services, std::string_view category) {
    auto* factory = services.Find<ILoggerFactory>();
    return factory ? factory->CreateLogger(category) : nullptr;
  }

  Awaitable<void> RunStagesAsync(HttpContext& context) {
    Router::Match match = Routes.Find(context.Method, context.Path);
    if (!match.Selected) {
      context.Response.StatusCode = match.PathMatchedOtherMethod ? 405 : 404;
      co_return;
    }
    const Endpoint& endpoint = *match.Selected;
    context.SelectedEndpoint = &endpoint;
    context.RouteValues = std::move(match.RouteValues);
    if (endpoint.Metadata.Accepts) {
      auto contentType = context.ContentType();
      if (contentType && !contentType->empty() && !IsJsonMediaType(*contentType)) {
        context.Response.StatusCode = 415;  // the "415 HTTP Unsupported Media Type" endpoint
        context.SelectedEndpoint = nullptr;
        co_return;
      }
    }
    if (!endpoint.Metadata.RateLimitingPolicy.empty()) {
      auto& limiter = *Limiters.at(endpoint.Metadata.RateLimitingPolicy);
      auto lease = co_await limiter.AcquireAsync(context.RequestAborted);
      if (!lease) {
        context.Response.StatusCode = 503;
        co_return;
      }
      // Kept until the answer is written, through the error handler too, so
      // that the handler's disposal of the session cannot overlap the next
      // admitted request.
      context.HeldUntilWritten = std::make_shared<ConcurrencyLimiter::Lease>(std::move(*lease));
    }
    co_await endpoint.Delegate(context);
  }

  Awaitable<void> RunPipelineAsync(HttpContext& context) {
    std::exception_ptr failure;
    // Named awaitables: see GlobalErrorHandler::InvokeAsync.
    auto stages = RunStagesAsync(context);
    try {
      co_await std::move(stages);
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure) co_return;
    std::exception_ptr unhandled;
    auto handling = Stage.HandleAsync(context, failure, Handler);
    try {
      unhandled = co_await std::move(handling);
    } catch (...) {
      unhandled = std::current_exception();
    }
    if (unhandled) WriteUnhandledFailure(context, unhandled, Options.Development);
  }

  // One connection: requests one after the other until either side closes.
  Awaitable<void> ServeConnectionAsync(tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    while (true) {
      http::request_parser<http::empty_body> header;
      header.body_limit(boost::none);  // applied when the body is read
      header.header_limit(32 * 1024);
      auto [ec, n] = co_await http::async_read_header(stream, buffer, header, kAwait);
      if (ec) {
        // A request the parser refuses is answered; a closed connection is not.
        bool malformed = ec.category() == http::make_error_code(http::error::bad_target).category() &&
                         ec != http::error::end_of_stream && ec != http::error::partial_message;
        HttpResponse badRequest{400, {}, {}};
        if (malformed) co_await WriteAsync(stream, badRequest, 11, false);
        co_return;
      }
      const auto& request = header.get();
      unsigned version = request.version();
      bool keepAlive = request.keep_alive();

      int refusal = 0;
      if (!IsLoopbackAuthority(request[http::field::host]))
        refusal = 400;
      else if (request.find(http::field::origin) != request.end() &&
               !IsLoopbackOrigin(request[http::field::origin]))
        refusal = 403;
      std::string_view target = request.target();
      std::string_view path = target.substr(0, target.find('?'));

      bool hasBody = request.chunked() || header.content_length().value_or(0) > 0;
      if (refusal) {
        HttpResponse refused{refusal, {}, {}};
        co_await WriteAsync(stream, refused, version, keepAlive && !hasBody);
        if (keepAlive && !hasBody) continue;
        co_return;
      }

      if (IsUnder(path, kHubPath)) {
        if (!Hub) {
          HttpResponse notFound{404, {}, {}};
          co_await WriteAsync(stream, notFound, version, keepAlive && !hasBody);
          if (keepAlive && !hasBody) continue;
          co_return;
        }
        http::request_parser<http::string_body> full(std::move(header));
        full.body_limit(kMaxRequestBodySize);
        if (!full.is_done()) {
          auto [readError, read] = co_await http::async_read(stream, buffer, full, kAwait);
          if (readError) {
            HttpResponse refused{readError == http::error::body_limit ? 413 : 400, {}, {}};
            co_await WriteAsync(stream, refused, version, false);
            co_return;
          }
        }
        auto message = full.release();
        if (beast::websocket::is_upgrade(message)) {
          Hub->Accept(std::move(stream), std::move(message));
          co_return;
        }
        http::message_generator answer = Hub->HandleHttp(std::move(message));
        bool again = answer.keep_alive();
        auto [writeError, written] = co_await beast::async_write(stream, std::move(answer), kAwait);
        if (writeError || !again) co_return;
        continue;
      }

      CancellationTokenSource aborted;
      AbortWatch watch(stream, buffer, aborted);
      ConnectionBody body(stream, buffer, header, watch);
      HttpContext context(Services, body);
      context.Method = std::string(request.method_string());
      context.Path = std::string(path);
      if (path.size() < target.size()) context.QueryString = std::string(target.substr(path.size() + 1));
      for (const auto& field : request) context.RequestHeaders.push_back({std::string(field.name_string()),
                                                                         std::string(field.value())});
      context.RequestAborted = aborted.Token();

      // The body, when any, is read ahead as well: a client that sends its
      // body and leaves is noticed while the request still waits.
      watch.Start();
      co_await RunPipelineAsync(context);
      co_await watch.StopAsync();
      bool again = keepAlive && body.Consumed() && !watch.ClientGone();
      bool written = co_await WriteAsync(stream, context.Response, version, again);
      context.HeldUntilWritten.reset();
      if (!written || !again) co_return;
    }
  }

  // Takes the answer by reference: the caller keeps it for the write.
  Awaitable<bool> WriteAsync(beast::tcp_stream& stream, HttpResponse& answer, unsigned version, bool keepAlive) {
    auto response = std::make_unique<http::response<http::string_body>>(ToBeast(std::move(answer), version, keepAlive));
    auto [ec, n] = co_await http::async_write(stream, *response, kAwait);
    if (!ec && !keepAlive) {
      beast::error_code ignored;
      stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    }
    co_return !ec;
  }

  static Awaitable<void> ServeHeldConnectionAsync(std::shared_ptr<Impl> self, tcp::socket socket) {
    co_await self->ServeConnectionAsync(std::move(socket));
  }

  static Awaitable<void> AcceptHeldAsync(std::shared_ptr<Impl> self, tcp::acceptor& acceptor) {
    co_await self->AcceptAsync(acceptor);
  }

  Awaitable<void> AcceptAsync(tcp::acceptor& acceptor) {
    asio::steady_timer backoff(Io);
    while (acceptor.is_open()) {
      auto [ec, socket] = co_await acceptor.async_accept(kAwait);
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
      if (ec) {
        // Out of descriptors, typically: let open connections end first.
        LogAt(HostLogger, LogLevel::Warning, "Accepting a connection failed: {Error}", {ec.message()});
        backoff.expires_after(std::chrono::milliseconds(50));
        co_await backoff.async_wait(kAwait);
        continue;
      }
      beast::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      asio::co_spawn(Io, ServeHeldConnectionAsync(shared_from_this(), std::move(socket)),
                     [this](std::exception_ptr error) {
        if (!error) return;
        try {
          std::rethrow_exception(error);
        } catch (const std::exception& e) {
          LogAt(HostLogger, LogLevel::Error, "A connection ended with an unexpected failure", {}, &e);
        } catch (...) {
        }
      });
    }
  }

  void Start() {
    std::uint16_t port = Options.Port;
    std::string failures;
    for (auto address : {asio::ip::address(asio::ip::address_v4::loopback()),
                         asio::ip::address(asio::ip::address_v6::loopback())}) {
      auto acceptor = std::make_unique<tcp::acceptor>(Io);
      beast::error_code ec;
      tcp::endpoint endpoint(address, port);
      acceptor->open(endpoint.protocol(), ec);
      if (!ec) acceptor->set_option(asio::socket_base::reuse_address(true), ec);
      if (!ec && address.is_v6()) acceptor->set_option(asio::ip::v6_only(true), ec);
      if (!ec) acceptor->bind(endpoint, ec);
      if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
      if (ec) {
        failures += (failures.empty() ? "" : "; ") + endpoint.address().to_string() + ": " + ec.message();
        continue;
      }
      port = acceptor->local_endpoint().port();
      Acceptors.push_back(std::move(acceptor));
    }
    if (Acceptors.empty())
      throw IOException("Failed to bind to address http://localhost:" + std::to_string(Options.Port) + ": " +
                        failures);
    BoundPort = port;
    for (auto& acceptor : Acceptors) asio::co_spawn(Io, AcceptHeldAsync(shared_from_this(), *acceptor), asio::detached);
    LogAt(HostLogger, LogLevel::Information, "Now listening on: {address}",
          {"http://localhost:" + std::to_string(BoundPort)});
  }

  void Stop() {
    LogAt(HostLogger, LogLevel::Information, "Application is shutting down...");
    for (auto& acceptor : Acceptors) {
      beast::error_code ignored;
      acceptor->close(ignored);
    }
  }

  asio::io_context& Io;
  ServiceProvider& Services;
  HostOptions Options;
  Router Routes;
  RouteGroup Api;
  GlobalErrorHandler Handler;
  ExceptionHandlerStage Stage;
  std::shared_ptr<ILogger> HostLogger;
  std::map<std::string, std::unique_ptr<ConcurrencyLimiter>, std::less<>> Limiters;
  IHubEndpoint* Hub = nullptr;
  std::vector<std::unique_ptr<tcp::acceptor>> Acceptors;
  std::uint16_t BoundPort = 0;
};

ServiceHost::ServiceHost(asio::io_context& io, ServiceProvider& services, HostOptions options,
                         GlobalErrorHandler::ValidationTest isValidationFailure)
    : impl_(std::make_shared<Impl>(io, services, options, std::move(isValidationFailure))) {}

ServiceHost::~ServiceHost() = default;

RouteGroup& ServiceHost::Api() { return impl_->Api; }
Router& ServiceHost::Routes() { return impl_->Routes; }
void ServiceHost::MountHub(IHubEndpoint* hub) { impl_->Hub = hub; }
ConcurrencyLimiter& ServiceHost::Limiter(std::string_view policy) { return *impl_->Limiters.find(policy)->second; }
void ServiceHost::Start() { impl_->Start(); }
void ServiceHost::Stop() { impl_->Stop(); }
std::uint16_t ServiceHost::Port() const { return impl_->BoundPort; }
Awaitable<void> ServiceHost::RunPipelineAsync(HttpContext& context) { return impl_->RunPipelineAsync(context); }

}  // namespace kt450::service
