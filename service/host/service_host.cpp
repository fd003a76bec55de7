#include "service/host/service_host.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <chrono>
#include <map>
#include <optional>
#include <tuple>

#include "device/as_tuple.hpp"
#include "model/errors.hpp"
#include "service/host/ascii_text.hpp"
#include "service/host/attempt.hpp"
#include "service/host/bad_http_request.hpp"
#include "service/host/development_endpoints.hpp"
#include "service/host/host_checks.hpp"
#include "service/host/http_context.hpp"
#include "service/host/hub_endpoint.hpp"
#include "service/host/json_text.hpp"
#include "service/host/logging.hpp"
#include "service/host/logging_configuration.hpp"
#include "service/host/request_parsing.hpp"

namespace kt450::service {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr std::chrono::seconds kAcceptWarningInterval{1};

using Clock = std::chrono::steady_clock;

void LogAt(const std::shared_ptr<ILogger>& logger, LogLevel level, std::string_view text,
           std::initializer_list<std::string> values = {}, const std::exception* error = nullptr) {
  if (!logger || !logger->IsEnabled(level)) return;
  std::vector<std::string> printed(values);
  logger->Write(level, 0, text, printed, error);
}

bool IsUnder(std::string_view path, std::string_view prefix) {
  if (!StartsWithIgnoringCase(path, prefix)) return false;
  return path.size() == prefix.size() || path[prefix.size()] == '/';
}

// The one reader of a client connection. Every byte from the socket reaches
// the connection's buffer through it, and at most one operation is pending
// on the socket at a time, so that neither a stop nor a byte can be lost
// between an operation's completion and its handler. The head and body
// parsers wait for a read straight into the buffer, which nothing consumes
// meanwhile. A request that waits is watched instead, so that its abort
// token fires when the client goes away: the watch waits for the socket to
// become readable and only then reads, within its handler, so that a parser
// that consumes the buffer meanwhile never races a read into it. A request
// that answers without waiting is never watched: it costs no system call.
// What beast::read_size gives a read of a buffer without room to spare.
constexpr std::size_t kLeastRead = 512;

class ConnectionReader {
 public:
  ConnectionReader(tcp::socket& socket, std::size_t readAheadLimit)
      : state_(std::make_shared<State>(socket, readAheadLimit)) {}
  // An operation still pending completes into the shared state, never into
  // the socket or the connection that are gone by then.
  ~ConnectionReader() {
    state_->Detached = true;
    state_->Aborted = nullptr;
  }
  ConnectionReader(const ConnectionReader&) = delete;
  ConnectionReader& operator=(const ConnectionReader&) = delete;

  beast::flat_buffer& Buffer() { return state_->Buffer; }
  // Reads take what the buffer has room for: a body comes in reads of the
  // whole read-ahead, while a connection between requests holds only the
  // least that a read of the next head takes. A pending read owns the room
  // it was given, which therefore stays as it is.
  void ReadAheadWhole() {
    if (!state_->ReadPending) state_->Buffer.reserve(state_->ReadAheadLimit);
  }
  void ReadAheadLeast() {
    State& state = *state_;
    if (!state.ReadPending && state.Buffer.size() == 0 && state.Buffer.capacity() > kLeastRead)
      state.Buffer.shrink_to_fit();
  }
  // Throws away what is buffered and gives back how much; nothing while a
  // read owns the buffer's room.
  std::size_t DiscardBuffered() {
    State& state = *state_;
    if (state.ReadPending) return 0;
    const std::size_t discarded = state.Buffer.size();
    state.Buffer.clear();
    return discarded;
  }
  // The end of the stream or the failure that ended reading, once seen.
  const beast::error_code& Failure() const { return state_->Failure; }

  // Waits until more bytes are buffered or reading has ended; false when
  // `deadline` passed first.
  Awaitable<bool> WaitForBytesAsync(Clock::time_point deadline) {
    State& state = *state_;
    std::uint64_t seen = state.Arrivals;
    StartRead(state_);
    while (state.Arrivals == seen && !state.Failure) {
      if (Clock::now() >= deadline) co_return false;
      state.Wake.expires_at(deadline);
      co_await state.Wake.async_wait(AsTuple);
    }
    co_return true;
  }

  // Makes `aborted` the token that the client's leaving cancels (at once
  // when it already has), and watches the socket from the next turn of the
  // event loop on: a request that answers without waiting has been answered
  // by then, and the watch finds nothing to do.
  void WatchOnceWaiting(CancellationTokenSource& aborted) {
    State& state = *state_;
    state.Aborted = &aborted;
    state.Watched = false;
    state.Paused = false;
    if (state.Failure) aborted.Cancel();
    asio::post(state.Socket.get_executor(), [state = state_, request = ++state.Requests] {
      if (state->Requests != request || !state->Aborted) return;
      state->Watched = true;
      KeepWatching(state);
    });
  }
  // A pending operation stays pending: its bytes go to whoever reads next.
  void Detach() {
    state_->Aborted = nullptr;
    state_->Watched = false;
  }

  // While the body is read, its end of the stream is the body's failure,
  // not the request's abort; a client gone by the end still cancels.
  void Pause() { state_->Paused = true; }
  void Resume() {
    State& state = *state_;
    state.Paused = false;
    if (state.Aborted && state.Failure) state.Aborted->Cancel();
    KeepWatching(state_);
  }

  // Ends a pending operation before the socket changes hands; what was read
  // ahead stays behind.
  Awaitable<void> SettleAsync() {
    State& state = *state_;
    state.Aborted = nullptr;
    if (state.Pending) {
      beast::error_code ignored;
      state.Socket.cancel(ignored);
    }
    while (state.Pending) {
      state.Wake.expires_at(Clock::time_point::max());
      co_await state.Wake.async_wait(AsTuple);
    }
    state.Detached = true;
  }

 private:
  struct State {
    State(tcp::socket& socket, std::size_t readAheadLimit)
        : Socket(socket), Wake(socket.get_executor()), ReadAheadLimit(readAheadLimit) {}
    tcp::socket& Socket;
    beast::flat_buffer Buffer;
    asio::steady_timer Wake;
    std::size_t ReadAheadLimit;
    std::uint64_t Arrivals = 0;
    std::uint64_t Requests = 0;
    beast::error_code Failure;
    CancellationTokenSource* Aborted = nullptr;
    bool Watched = false;
    bool Paused = false;
    bool Pending = false;
    bool ReadPending = false;  // a read, which owns the buffer's room, not a watch
    bool Detached = false;
  };

  static bool CanStart(const State& state) {
    return !state.Pending && !state.Failure && !state.Detached;
  }

  static void StartRead(const std::shared_ptr<State>& state) {
    if (!CanStart(*state)) return;
    state->Pending = state->ReadPending = true;
    auto room = state->Buffer.prepare(beast::read_size(state->Buffer, state->ReadAheadLimit));
    state->Socket.async_read_some(room, [state](beast::error_code ec, std::size_t n) {
      state->Pending = state->ReadPending = false;
      state->Buffer.commit(n);
      Arrived(state, ec, n);
    });
  }

  static void KeepWatching(const std::shared_ptr<State>& state) {
    if (!state->Watched || state->Paused || !state->Aborted ||
        state->Buffer.size() >= state->ReadAheadLimit)
      return;
    if (!CanStart(*state)) return;
    state->Pending = true;
    state->Socket.async_wait(tcp::socket::wait_read, [state](beast::error_code ec) {
      state->Pending = false;
      if (state->Detached) return;
      std::size_t n = 0;
      if (!ec) {
        // Readable: the read finds bytes, the end of the stream or a failure.
        auto room = state->Buffer.prepare(beast::read_size(state->Buffer, state->ReadAheadLimit));
        n = state->Socket.read_some(room, ec);
        state->Buffer.commit(n);
        if (ec == asio::error::would_block || ec == asio::error::try_again) ec = {};
      } else if (ec == asio::error::operation_aborted) {
        ec = {};
      }
      Arrived(state, ec, n);
    });
  }

  static void Arrived(const std::shared_ptr<State>& state, beast::error_code ec, std::size_t n) {
    if (n > 0) ++state->Arrivals;
    if (ec && ec != asio::error::operation_aborted) {
      state->Failure = ec;
      if (state->Aborted && !state->Paused) state->Aborted->Cancel();
    }
    state->Wake.cancel();
    KeepWatching(state);
  }

  std::shared_ptr<State> state_;
};

// Watches for the client leaving for as long as it lives, once the request
// waits.
class ClientWatch {
 public:
  ClientWatch(ConnectionReader& reader, CancellationTokenSource& aborted) : reader_(reader) {
    reader_.WatchOnceWaiting(aborted);
  }
  ~ClientWatch() { reader_.Detach(); }
  ClientWatch(const ClientWatch&) = delete;
  ClientWatch& operator=(const ClientWatch&) = delete;

 private:
  ConnectionReader& reader_;
};

// Leaves the client unwatched for as long as it lives, and watched again after.
class PausedWatch {
 public:
  explicit PausedWatch(ConnectionReader& reader) : reader_(reader) { reader_.Pause(); }
  ~PausedWatch() { reader_.Resume(); }
  PausedWatch(const PausedWatch&) = delete;
  PausedWatch& operator=(const PausedWatch&) = delete;

 private:
  ConnectionReader& reader_;
};

// Drops the connection when the client has not taken an answer by the
// deadline; the write's end disarms it, and a late expiry finds it disarmed.
class WriteDeadline {
 public:
  WriteDeadline(tcp::socket& socket, Clock::time_point at) : timer_(socket.get_executor(), at) {
    timer_.async_wait([&socket, armed = armed_](beast::error_code ec) {
      if (ec || !*armed) return;
      beast::error_code ignored;
      socket.close(ignored);
    });
  }
  ~WriteDeadline() {
    *armed_ = false;
    timer_.cancel();
  }
  WriteDeadline(const WriteDeadline&) = delete;
  WriteDeadline& operator=(const WriteDeadline&) = delete;

 private:
  std::shared_ptr<bool> armed_ = std::make_shared<bool>(true);
  asio::steady_timer timer_;
};

// Reads the head of the next request. The connection may idle before its
// first byte; from then on the head has its own time.
Awaitable<beast::error_code> ReadHeadAsync(ConnectionReader& reader, HeadParser& parser,
                                           std::size_t& headSize, Clock::time_point idleSince,
                                           const ConnectionLimits& limits) {
  bool begun = reader.Buffer().size() > 0;
  auto deadline =
      begun ? Clock::now() + limits.RequestHeadersTimeout : idleSince + limits.KeepAliveTimeout;
  while (true) {
    auto ec = FeedHead(parser, reader.Buffer(), headSize);
    if (ec != http::error::need_more) co_return ec;
    if (!begun && (headSize > 0 || reader.Buffer().size() > 0)) {
      begun = true;
      deadline = Clock::now() + limits.RequestHeadersTimeout;
    }
    if (reader.Failure()) {
      if (reader.Failure() != asio::error::eof) co_return reader.Failure();
      co_return begun ? http::error::partial_message : http::error::end_of_stream;
    }
    const bool arrived = co_await reader.WaitForBytesAsync(deadline);
    if (!arrived) co_return beast::error::timeout;
  }
}

// Reads the rest of a body, until `deadline(bytes received)`: success, the
// parser's error, partial_message when the client ended early, or timeout.
template <class Body, class Deadline>
Awaitable<beast::error_code> ReadBodyAsync(ConnectionReader& reader,
                                           BasicBodyReading<Body>& reading, Deadline deadline) {
  reader.ReadAheadWhole();
  while (true) {
    auto ec = FeedBody(reading, reader.Buffer());
    if (ec != http::error::need_more) co_return ec;
    if (reader.Failure())
      co_return reader.Failure() == asio::error::eof ? http::error::partial_message
                                                     : reader.Failure();
    const bool arrived =
        co_await reader.WaitForBytesAsync(deadline(reading.Received + reader.Buffer().size()));
    if (!arrived) co_return beast::error::timeout;
  }
}

// At no less than the least rate from now on.
auto AtLeastAt(const MinDataRate& rate) {
  return [&rate, start = Clock::now()](std::uint64_t bytes) { return rate.Deadline(start, bytes); };
}

// What is left of a request's body on the connection once it is answered.
enum class BodyLeft {
  None,
  // Not begun, and within the limit: it can be read to its end and discarded.
  Drainable,
  // Over the limit, failed part way, or held back by a client that waits
  // for a 100 Continue that never came: where it ends cannot be known.
  Undrainable,
};

// What a request that no one has begun to read leaves.
BodyLeft UnreadBody(const HeadParser& header, const ConnectionLimits& limits) {
  const auto& request = header.get();
  auto length = header.content_length().value_or(0);
  if (!request.chunked() && length == 0) return BodyLeft::None;
  if (length > limits.MaxRequestBodySize ||
      EqualsIgnoringCase(request[http::field::expect], "100-continue"))
    return BodyLeft::Undrainable;
  return BodyLeft::Drainable;
}

// The body of one request, read on demand from the connection.
class ConnectionBody final : public IRequestBodySource {
 public:
  ConnectionBody(beast::tcp_stream& stream, ConnectionReader& reader, HeadParser& header,
                 std::size_t headSize, const ConnectionLimits& limits)
      : stream_(stream), reader_(reader), header_(header), limits_(limits), headSize_(headSize) {
    const auto& request = header_.get();
    chunked_ = request.chunked();
    if (auto length = header_.content_length()) length_ = *length;
    expectContinue_ = EqualsIgnoringCase(request[http::field::expect], "100-continue");
  }

  bool CanHaveBody() const override { return chunked_ || length_ > 0; }
  BodyLeft Left() const {
    if (consumed_ || !CanHaveBody()) return BodyLeft::None;
    return read_ ? BodyLeft::Undrainable : UnreadBody(header_, limits_);
  }

  Awaitable<std::string> ReadAllAsync() override {
    if (read_) throw InvalidOperationException("The request body has already been read.");
    read_ = true;
    if (!CanHaveBody()) co_return std::string();
    if (length_ > limits_.MaxRequestBodySize) throw TooLarge();
    // An end of the stream inside the body is the body's failure, not the
    // request's abort; the watch notices it once the body is read.
    PausedWatch paused(reader_);
    if (expectContinue_) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      WriteDeadline bound(stream_.socket(),
                          limits_.MinResponseDataRate.Deadline(Clock::now(), kContinue.size()));
      auto [ec, n] = co_await asio::async_write(stream_, asio::buffer(kContinue), AsTuple);
      if (ec) throw IOException("The connection failed: " + ec.message());
    }
    BodyReading reading(std::move(header_), headSize_, limits_.MaxRequestHeadersTotalSize,
                        limits_.MaxRequestBodySize);
    auto ec = co_await ReadBodyAsync(reader_, reading, AtLeastAt(limits_.MinRequestBodyDataRate));
    if (ec == http::error::body_limit) throw TooLarge();
    if (ec == beast::error::timeout)
      throw BadHttpRequestException(
          "Reading the request body timed out due to data arriving too slowly.", 408);
    if (ec == http::error::header_limit)
      throw BadHttpRequestException("Request headers too long.", 400);
    if (ec == http::error::partial_message || ec == asio::error::eof)
      throw BadHttpRequestException("Unexpected end of request content.", 400);
    if (ec && ec.category() == http::make_error_code(http::error::bad_chunk).category())
      throw BadHttpRequestException("Malformed request body: " + ec.message(), 400);
    if (ec) throw IOException("The connection failed: " + ec.message());
    consumed_ = true;
    co_return std::move(reading.Parser.get().body());
  }

 private:
  BadHttpRequestException TooLarge() const {
    return BadHttpRequestException("Request body too large. The max request body size is " +
                                       std::to_string(limits_.MaxRequestBodySize) + " bytes.",
                                   413);
  }

  beast::tcp_stream& stream_;
  ConnectionReader& reader_;
  HeadParser& header_;
  const ConnectionLimits& limits_;
  std::size_t headSize_;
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
       std::shared_ptr<const IErrorHandler> errorHandler)
      : Io(io),
        Services(services),
        Options(options),
        Api(Routes, services, std::string(kApiPrefix)),
        Handler(std::move(errorHandler)),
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

  Awaitable<void> RunStagesAsync(HttpContext& context,
                                 std::optional<ConcurrencyLimiter::Lease>& permit) {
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
      permit = co_await limiter.AcquireAsync(context.RequestAborted);
      if (!permit) {
        context.Response.StatusCode = 503;
        co_return;
      }
    }
    co_await endpoint.Delegate(context);
  }

  // The route's permit is held through the error handler too, so that the
  // handler's disposal of the session cannot overlap the next admitted
  // request. It is given back once the answer is made: writing it touches
  // nothing the permit guards, and a client that reads slowly holds up no
  // other request.
  Awaitable<void> RunPipelineAsync(HttpContext& context) {
    std::optional<ConcurrencyLimiter::Lease> permit;
    std::exception_ptr failure = co_await Attempt(RunStagesAsync(context, permit));
    if (!failure) co_return;
    auto handling = co_await Attempt(Stage.HandleAsync(context, failure, *Handler));
    std::exception_ptr unhandled = handling.Failure ? handling.Failure : *handling.Value;
    if (unhandled) WriteUnhandledFailure(context, unhandled, Options.Development);
  }

  // What a request leaves the connection to do.
  enum class Next {
    Serve,
    // The answer said the connection ends: the client is given the time to
    // read it before the socket closes.
    Close,
    // Nothing on the connection is left to protect.
    Drop,
  };

  // One connection: requests one after the other until either side closes.
  // Between requests it holds only what reads the next head: a request's
  // own state lives in the frame of the request's coroutine.
  Awaitable<void> ServeConnectionAsync(tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    ConnectionReader reader(stream.socket(), Options.Limits.ReadAheadLimit);
    auto idleSince = Clock::now();
    while (true) {
      HeadParser header;
      PrepareHeadParser(header, Options.Limits.MaxRequestHeadersTotalSize);
      std::size_t headSize = 0;
      auto ec = co_await ReadHeadAsync(reader, header, headSize, idleSince, Options.Limits);
      Next next = Next::Drop;
      if (ec)
        next = co_await RefuseHeadAsync(stream, ec);
      else
        next = co_await ServeRequestAsync(stream, reader, header, headSize);
      if (next == Next::Close) co_await LingerAsync(stream, reader);
      if (next != Next::Serve) co_return;
      reader.ReadAheadLeast();
      idleSince = Clock::now();
    }
  }

  // A request the parser refuses is answered; a closed or timed-out
  // connection is not.
  Awaitable<Next> RefuseHeadAsync(beast::tcp_stream& stream, beast::error_code ec) {
    bool malformed = ec.category() == http::make_error_code(http::error::bad_target).category() &&
                     ec != http::error::end_of_stream && ec != http::error::partial_message;
    if (!malformed) co_return Next::Drop;
    co_return co_await AnswerAndCloseAsync(stream, 400, 11);
  }

  // A bare status after which the connection ends.
  Awaitable<Next> AnswerAndCloseAsync(beast::tcp_stream& stream, int status, unsigned version) {
    HttpResponse answer{status, {}, {}};
    co_return co_await WriteAsync(stream, answer, version, false) ? Next::Close : Next::Drop;
  }

  // Writes the answer of a request. The connection goes on when the client
  // lets it and once nothing of the request's body is left on it: what the
  // route did not read is read and discarded, within its time.
  Awaitable<Next> AnswerAsync(beast::tcp_stream& stream, ConnectionReader& reader,
                              HttpResponse& answer, unsigned version, bool keepAlive, BodyLeft left,
                              HeadParser& header, std::size_t headSize) {
    bool again = keepAlive && left != BodyLeft::Undrainable && !reader.Failure();
    const bool written = co_await WriteAsync(stream, answer, version, again);
    if (!written) co_return Next::Drop;
    if (!again) co_return Next::Close;
    if (left == BodyLeft::Drainable) {
      BodyDrain drain(std::move(header), headSize, Options.Limits.MaxRequestHeadersTotalSize,
                      Options.Limits.MaxRequestBodySize);
      auto until = Clock::now() + Options.Limits.RequestBodyDrainTimeout;
      auto ec = co_await ReadBodyAsync(reader, drain, [until](std::uint64_t) { return until; });
      if (ec) co_return Next::Close;
    }
    co_return Next::Serve;
  }

  // After an answer that ends the connection: the sending side is shut, and
  // what the client still sends is read and discarded until it closes its
  // side or the linger's time or amount runs out. A socket closed on unread
  // bytes, or that bytes reach after it closed, is reset, and the reset
  // discards the answer that the client has not read yet.
  Awaitable<void> LingerAsync(beast::tcp_stream& stream, ConnectionReader& reader) {
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    auto until = Clock::now() + Options.Limits.CloseLingerTimeout;
    std::uint64_t discarded = 0;
    while (true) {
      discarded += reader.DiscardBuffered();
      if (reader.Failure() || discarded > Options.Limits.CloseLingerLimit) co_return;
      const bool arrived = co_await reader.WaitForBytesAsync(until);
      if (!arrived) co_return;
    }
  }

  Awaitable<Next> ServeRequestAsync(beast::tcp_stream& stream, ConnectionReader& reader,
                                    HeadParser& header, std::size_t headSize) {
    const auto& request = header.get();
    unsigned version = request.version();
    bool keepAlive = request.keep_alive();
    std::string_view target = request.target();
    std::string_view path = target.substr(0, target.find('?'));
    int refusal = HeaderRefusal(request);
    if (!refusal && IsUnder(path, kHubPath)) {
      if (Hub) co_return co_await ServeHubRequestAsync(stream, reader, header, headSize, version);
      refusal = 404;
    }
    if (refusal) {
      HttpResponse answer{refusal, {}, {}};
      co_return co_await AnswerAsync(stream, reader, answer, version, keepAlive,
                                     UnreadBody(header, Options.Limits), header, headSize);
    }
    co_return co_await ServeApiRequestAsync(stream, reader, header, headSize, path, version,
                                            keepAlive);
  }

  Awaitable<Next> ServeHubRequestAsync(beast::tcp_stream& stream, ConnectionReader& reader,
                                       HeadParser& header, std::size_t headSize, unsigned version) {
    if (header.content_length().value_or(0) > Options.Limits.MaxHubRequestBodySize)
      co_return co_await AnswerAndCloseAsync(stream, 413, version);
    BodyReading full(std::move(header), headSize, Options.Limits.MaxRequestHeadersTotalSize,
                     Options.Limits.MaxHubRequestBodySize);
    if (!full.Parser.is_done()) {
      auto readError =
          co_await ReadBodyAsync(reader, full, AtLeastAt(Options.Limits.MinRequestBodyDataRate));
      if (readError)
        co_return co_await AnswerAndCloseAsync(stream, HubBodyRefusal(readError), version);
    }
    auto message = full.Parser.release();
    if (beast::websocket::is_upgrade(message)) {
      co_await reader.SettleAsync();
      Hub->Accept(std::move(stream), std::move(message));
      co_return Next::Drop;
    }
    http::message_generator answer = Hub->HandleHttp(std::move(message));
    bool again = answer.keep_alive();
    WriteDeadline bound(stream.socket(),
                        Options.Limits.MinResponseDataRate.Deadline(Clock::now(), 0));
    auto [writeError, written] = co_await beast::async_write(stream, std::move(answer), AsTuple);
    if (writeError) co_return Next::Drop;
    co_return again ? Next::Serve : Next::Close;
  }

  Awaitable<Next> ServeApiRequestAsync(beast::tcp_stream& stream, ConnectionReader& reader,
                                       HeadParser& header, std::size_t headSize,
                                       std::string_view path, unsigned version, bool keepAlive) {
    const auto& request = header.get();
    std::string_view target = request.target();
    CancellationTokenSource aborted;
    ConnectionBody body(stream, reader, header, headSize, Options.Limits);
    HttpContext context(Services, body);
    context.Method = std::string(request.method_string());
    context.Path = std::string(path);
    if (path.size() < target.size())
      context.QueryString = std::string(target.substr(path.size() + 1));
    for (const auto& field : request)
      context.RequestHeaders.push_back(
          {std::string(field.name_string()), std::string(field.value())});
    context.RequestAborted = aborted.Token();

    {
      // The body, when any, is read ahead as well: a client that sends
      // its body and leaves is noticed while the request still waits.
      ClientWatch watch(reader, aborted);
      co_await RunPipelineAsync(context);
    }
    co_return co_await AnswerAsync(stream, reader, context.Response, version, keepAlive,
                                   body.Left(), header, headSize);
  }

  static int HubBodyRefusal(beast::error_code ec) {
    if (ec == http::error::body_limit) return 413;
    if (ec == beast::error::timeout) return 408;
    return 400;
  }

  // Takes the answer by reference: the caller keeps it for the write. An
  // answer that the socket takes whole at once, as most do, needs neither a
  // time limit nor a turn of the event loop; the rest goes out as the client
  // reads, bounded.
  Awaitable<bool> WriteAsync(beast::tcp_stream& stream, HttpResponse& answer, unsigned version,
                             bool keepAlive) {
    auto response = std::make_unique<http::response<http::string_body>>(
        ToBeast(std::move(answer), version, keepAlive));
    http::serializer<false, http::string_body> serializer(*response);
    beast::error_code ec;
    http::write(stream.socket(), serializer, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      WriteDeadline bound(stream.socket(), Options.Limits.MinResponseDataRate.Deadline(
                                               Clock::now(), response->body().size()));
      std::tie(ec, std::ignore) = co_await http::async_write(stream, serializer, AsTuple);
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
      auto [ec, socket] = co_await acceptor.async_accept(AsTuple);
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
      if (ec) {
        // Out of descriptors, typically: let open connections end first. The
        // failure repeats with every retry; the log hears of it once a second.
        if (auto now = Clock::now(); now >= NextAcceptWarning) {
          NextAcceptWarning = now + kAcceptWarningInterval;
          LogAt(HostLogger, LogLevel::Warning, "Accepting a connection failed: {Error}",
                {ec.message()});
        }
        backoff.expires_after(std::chrono::milliseconds(50));
        co_await backoff.async_wait(AsTuple);
        continue;
      }
      Serve(std::move(socket));
    }
  }

  void Serve(tcp::socket socket) {
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    // Answers are first written without waiting, and a watch reads only
    // once the socket is readable: neither may block the event loop.
    socket.non_blocking(true, ignored);
    asio::co_spawn(Io, ServeHeldConnectionAsync(shared_from_this(), std::move(socket)),
                   [this](std::exception_ptr error) {
                     if (!error) return;
                     try {
                       std::rethrow_exception(error);
                     } catch (const std::exception& e) {
                       LogAt(HostLogger, LogLevel::Error,
                             "A connection ended with an unexpected failure", {}, &e);
                     } catch (...) {
                     }
                   });
  }

  // Listens on both loopback addresses or on none: a client that reaches
  // the one address must never find another program behind the other. Only
  // a machine without an IPv6 loopback is served on 127.0.0.1 alone.
  void Start() {
    // A port the kernel picks for 127.0.0.1 may be taken on [::1]: pick again.
    constexpr int kPickedPortAttempts = 16;
    for (int attempt = 1;; ++attempt) {
      auto ipv4 = Listen(asio::ip::address_v4::loopback(), Options.Port);
      if (ipv4.Error) throw BindFailure(ipv4.Endpoint, ipv4.Error);
      std::uint16_t port = ipv4.Acceptor->local_endpoint().port();
      auto ipv6 = Listen(asio::ip::address_v6::loopback(), port);
      if (ipv6.Error == asio::error::address_in_use && Options.Port == 0 &&
          attempt < kPickedPortAttempts)
        continue;
      Acceptors.push_back(std::move(ipv4.Acceptor));
      if (ipv6.Error == boost::system::errc::address_not_available ||
          ipv6.Error == asio::error::address_family_not_supported) {
        LogAt(HostLogger, LogLevel::Warning,
              "Unable to bind to {address} on the IPv6 loopback interface: '{error}'.",
              {"http://localhost:" + std::to_string(port), ipv6.Error.message()});
      } else if (ipv6.Error) {
        Acceptors.clear();
        throw BindFailure(ipv6.Endpoint, ipv6.Error);
      } else {
        Acceptors.push_back(std::move(ipv6.Acceptor));
      }
      BoundPort = port;
      break;
    }
    for (auto& acceptor : Acceptors)
      asio::co_spawn(Io, AcceptHeldAsync(shared_from_this(), *acceptor), asio::detached);
    LogAt(HostLogger, LogLevel::Information, "Now listening on: {address}",
          {"http://localhost:" + std::to_string(BoundPort)});
  }

  struct Listening {
    tcp::endpoint Endpoint;
    std::unique_ptr<tcp::acceptor> Acceptor;
    beast::error_code Error;
  };

  Listening Listen(asio::ip::address address, std::uint16_t port) {
    Listening listening{{address, port}, std::make_unique<tcp::acceptor>(Io), {}};
    tcp::acceptor& acceptor = *listening.Acceptor;
    beast::error_code& ec = listening.Error;
    acceptor.open(listening.Endpoint.protocol(), ec);
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec && address.is_v6()) acceptor.set_option(asio::ip::v6_only(true), ec);
    if (!ec) acceptor.bind(listening.Endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    return listening;
  }

  static IOException BindFailure(const tcp::endpoint& endpoint, const beast::error_code& ec) {
    std::string address = endpoint.address().is_v6() ? "[" + endpoint.address().to_string() + "]"
                                                     : endpoint.address().to_string();
    std::string reason =
        ec == asio::error::address_in_use ? "address already in use." : ec.message();
    return IOException("Failed to bind to address http://" + address + ":" +
                       std::to_string(endpoint.port()) + ": " + reason);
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
  std::shared_ptr<const IErrorHandler> Handler;
  ExceptionHandlerStage Stage;
  std::shared_ptr<ILogger> HostLogger;
  std::map<std::string, std::unique_ptr<ConcurrencyLimiter>, std::less<>> Limiters;
  IHubEndpoint* Hub = nullptr;
  std::vector<std::unique_ptr<tcp::acceptor>> Acceptors;
  std::uint16_t BoundPort = 0;
  // Shared by both acceptors.
  Clock::time_point NextAcceptWarning{};
};

ServiceHost::ServiceHost(asio::io_context& io, ServiceProvider& services, HostOptions options,
                         std::shared_ptr<const IErrorHandler> errorHandler)
    : impl_(std::make_shared<Impl>(io, services, options, std::move(errorHandler))) {}

ServiceHost::~ServiceHost() = default;

RouteGroup& ServiceHost::Api() { return impl_->Api; }
Router& ServiceHost::Routes() { return impl_->Routes; }
void ServiceHost::MountHub(IHubEndpoint* hub) { impl_->Hub = hub; }
ConcurrencyLimiter& ServiceHost::Limiter(std::string_view policy) {
  return *impl_->Limiters.find(policy)->second;
}
void ServiceHost::Start() { impl_->Start(); }
void ServiceHost::Stop() { impl_->Stop(); }
void ServiceHost::Serve(tcp::socket socket) { impl_->Serve(std::move(socket)); }
std::uint16_t ServiceHost::Port() const { return impl_->BoundPort; }
Awaitable<void> ServiceHost::RunPipelineAsync(HttpContext& context) {
  return impl_->RunPipelineAsync(context);
}

}  // namespace kt450::service
