#include "service/hub/hub_server.hpp"

#include <array>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <random>
#include <unordered_map>
#include <utility>
#include <vector>

#include "device/as_tuple.hpp"
#include "model/awaitable.hpp"
#include "model/log_message.hpp"
#include "service/hub/hub_protocol.hpp"

namespace kt450::service {
namespace hub {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using Clock = std::chrono::steady_clock;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

class Connection;

struct ServerState {
  struct Negotiated {
    std::string connectionId;
    std::uint64_t sequence;
    std::unique_ptr<asio::steady_timer> expiry;
  };

  asio::any_io_executor executor;
  std::string path;
  HubServerOptions options;
  std::shared_ptr<ILogger> logger;
  std::map<std::string, HubServer::Method, std::less<>> methods;
  // Both keyed by the id a client names in its WebSocket request: the
  // connection token for negotiate version 1, the connection id for version 0.
  std::unordered_map<std::string, Negotiated> negotiated;
  // The keys of `negotiated` oldest first, by the order they were made in.
  std::map<std::uint64_t, std::string> negotiationOrder;
  std::uint64_t negotiations = 0;
  std::unordered_map<std::string, std::shared_ptr<Connection>> connections;
  // Set once by Stop: a connection or negotiation that arrives later would
  // have nobody left to close it.
  bool stopped = false;
  // Connections with messages to write, in the order they asked. They write
  // one at a time, each passing the turn on as it starts its write: the
  // next writer wakes on a later turn of the event loop, so that an HTTP
  // request that arrives meanwhile waits behind one client's write at most,
  // never behind all of them; a client's messages gather while it waits for
  // its turn.
  std::deque<std::weak_ptr<Connection>> turns;
  // A connection holds the turn.
  bool turning = false;

  ILogger* Log() const { return logger.get(); }
  void Invoke(Connection& connection, const ClientMessage& message);
  void AddNegotiation(const std::string& token, std::string connectionId);
  // The connection id of a negotiation, which is forgotten; none when unknown.
  std::optional<std::string> TakeNegotiation(const std::string& token);
  void ExpireNegotiation(const std::string& token, std::string_view messageTemplate);
  void RequestTurn(std::weak_ptr<Connection> connection);
  // Gives the turn to the first waiting connection that can take it.
  void PassTurn();
};

namespace {

// 128 random bits in the URL-safe base64 alphabet: connection tokens are
// secrets that only the negotiating client learns.
std::string NewConnectionKey() {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::random_device device;
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    const std::uint32_t word = device();
    for (std::size_t k = 0; k < 4; ++k) bytes[i + k] = static_cast<std::uint8_t>(word >> (8 * k));
  }
  std::string key;
  std::uint32_t accumulator = 0;
  int bits = 0;
  for (const std::uint8_t byte : bytes) {
    accumulator = (accumulator << 8) | byte;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      key += alphabet[(accumulator >> bits) & 0x3F];
    }
  }
  if (bits > 0) key += alphabet[(accumulator << (6 - bits)) & 0x3F];
  return key;
}

// The completion of a spawned coroutine: an error that escaped it is logged.
auto LogFailure(std::shared_ptr<ILogger> logger, std::string_view messageTemplate,
                std::string value) {
  return [logger = std::move(logger), messageTemplate,
          value = std::move(value)](std::exception_ptr error) {
    if (!error) return;
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      LogMessage(logger.get(), LogLevel::Error, e, messageTemplate, value);
    }
  };
}

Response MakeResponse(http::status status, const Request& request, std::string body,
                      std::string_view contentType) {
  Response response{status, request.version()};
  if (!contentType.empty()) response.set(http::field::content_type, contentType);
  response.body() = std::move(body);
  response.keep_alive(request.keep_alive());
  response.prepare_payload();
  return response;
}

}  // namespace

// One WebSocket connection: a reader that splits records and dispatches them,
// a writer that, on each of its turns, sends everything queued as one
// WebSocket message (records keep their separators, so a client reads them
// one by one as ever), and a keep-alive loop that pings an idle client and
// closes a silent one.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(ServerState& server, beast::tcp_stream stream, std::string connectionId)
      : server_(server),
        limits_(server.options.Limits),
        ws_(std::move(stream)),
        wake_(ws_.get_executor()),
        keepAlive_(ws_.get_executor()),
        closeDeadline_(ws_.get_executor()),
        splitter_(server.options.Limits.MaxMessageSize),
        connectionId_(std::move(connectionId)) {}

  Awaitable<void> Run(Request request) {
    const bool accepted = co_await AcceptAsync(std::move(request));
    if (!accepted) co_return;
    lastReceived_ = lastSent_ = Clock::now();
    const auto self = shared_from_this();
    Spawn([self] { return self->WriteLoop(); });
    Spawn([self] { return self->KeepAliveLoop(); });
    co_await ReadLoop();
    Finish();
  }

  bool IsOpen() const { return phase_ == Phase::Open; }

  // Ends the connection at once: the socket is closed and every wait of its
  // loops ends, so that the loops finish while the io_context still runs.
  void Shutdown() { Finish(); }

  // Queues a message for an open connection; a connection whose queue is full
  // is closed instead, so that a client that does not read holds up no one.
  void Send(std::shared_ptr<const std::string> message) {
    if (phase_ != Phase::Open) return;
    if (outbox_.size() + writingMessages_ >= limits_.MaxQueuedMessages ||
        queuedBytes_ + writingBytes_ + message->size() > limits_.MaxQueuedBytes) {
      ClearOutbox();
      LogMessage(server_.Log(), LogLevel::Warning,
                 "Hub connection {ConnectionId} closed: its send queue is full", connectionId_);
      CloseWith("Too many messages are waiting to be sent to this connection.", true,
                websocket::close_code::try_again_later);
      return;
    }
    Push(std::move(message));
  }

  void Send(std::string message) { Send(std::make_shared<const std::string>(std::move(message))); }

  const std::string& ConnectionId() const { return connectionId_; }

  // The turn for this connection to write what it has queued, which wakes
  // its writer; false when it has ended or has nothing to write, and cannot
  // take it.
  bool TakeTurn() {
    turnRequested_ = false;
    if (phase_ == Phase::Closed || outbox_.empty()) return false;
    turn_ = true;
    wake_.cancel();
    return true;
  }

 private:
  enum class Phase { Handshaking, Open, Closing, Closed };

  template <typename Function>
  void Spawn(Function function) {
    asio::co_spawn(
        ws_.get_executor(), std::move(function),
        LogFailure(server_.logger, "Hub connection {ConnectionId} failed", connectionId_));
  }

  // Answers the upgrade. The request, which may have come with a body, goes
  // with this frame: an open connection keeps nothing of it.
  Awaitable<bool> AcceptAsync(Request request) {
    beast::get_lowest_layer(ws_).expires_never();
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = limits_.CloseTimeout;
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws_.set_option(timeouts);
    ws_.text(true);
    // Each message goes out whole and at once: hub messages are small and a
    // client waits for every one of them.
    ws_.auto_fragment(false);
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws_).socket().set_option(asio::ip::tcp::no_delay(true), ignored);
    const auto [ec] = co_await ws_.async_accept(request, AsTuple);
    if (ec) {
      LogMessage(server_.Log(), LogLevel::Debug,
                 "Hub connection {ConnectionId} failed to open: {Error}", connectionId_,
                 ec.message());
    }
    co_return !ec;
  }

  Awaitable<void> ReadLoop() {
    std::array<char, 8192> chunk;
    std::vector<std::string> records;
    for (;;) {
      const auto [ec, size] = co_await ws_.async_read_some(
          asio::buffer(chunk), asio::bind_cancellation_slot(readCancellation_.slot(), AsTuple));
      if (ec) co_return;
      lastReceived_ = Clock::now();
      if (phase_ == Phase::Closing || phase_ == Phase::Closed) continue;
      records.clear();
      const bool withinLimit = splitter_.Append({chunk.data(), size}, records);
      for (const std::string& record : records) {
        OnRecord(record);
        if (phase_ != Phase::Handshaking && phase_ != Phase::Open) break;
      }
      if (!withinLimit) {
        CloseWith("The maximum message size of " + std::to_string(limits_.MaxMessageSize) +
                      "B was exceeded.",
                  false, websocket::close_code::too_big);
      }
    }
  }

  void OnRecord(const std::string& record) {
    if (phase_ == Phase::Handshaking) {
      const auto error = CheckHandshake(record);
      Push(std::make_shared<const std::string>(WriteHandshakeResponse(error)));
      if (error) {
        LogMessage(server_.Log(), LogLevel::Debug,
                   "Hub connection {ConnectionId} refused its handshake: {Error}", connectionId_,
                   *error);
        BeginClose(websocket::close_code::normal);
      } else {
        phase_ = Phase::Open;
        keepAlive_.cancel();  // from now on the keep-alive interval counts too
      }
      return;
    }
    if (phase_ != Phase::Open) return;
    ClientMessage message;
    try {
      message = ParseClientMessage(record);
    } catch (const ProtocolError& error) {
      LogMessage(server_.Log(), LogLevel::Debug,
                 "Hub connection {ConnectionId} sent an invalid message: {Error}", connectionId_,
                 std::string(error.what()));
      CloseWith(std::string(error.what()), false, websocket::close_code::protocol_error);
      return;
    }
    switch (static_cast<MessageType>(message.type)) {
      case MessageType::Invocation:
      case MessageType::StreamInvocation: server_.Invoke(*this, message); break;
      case MessageType::Close: BeginClose(websocket::close_code::normal); break;
      default:
        // A ping only proves the client alive, which its arrival already did;
        // this hub never asks clients for results or streams, so their
        // completions, stream items and cancellations, like message types of
        // later protocol versions, need no answer.
        break;
    }
  }

  Awaitable<void> WriteLoop() {
    for (;;) {
      const bool mine = std::exchange(turn_, false);
      if (mine) server_.PassTurn();
      if (phase_ == Phase::Closed) co_return;
      if (outbox_.empty() && phase_ == Phase::Closing) break;
      if (outbox_.empty() || !mine) {
        if (!outbox_.empty()) AskForTurn();
        // A turn given at once is taken on the next pass.
        if (!turn_) {
          wake_.expires_at(Clock::time_point::max());
          co_await wake_.async_wait(AsTuple);
        }
        continue;
      }
      const auto message = TakeQueued();
      const auto [ec, written] = co_await ws_.async_write(asio::buffer(*message), AsTuple);
      writingMessages_ = 0;
      writingBytes_ = 0;
      if (ec) {
        Abort();
        co_return;
      }
      if (!outbox_.empty()) AskForTurn();
    }
    const auto [ec] = co_await ws_.async_close(
        closeCode_, asio::bind_cancellation_slot(closeCancellation_.slot(), AsTuple));
    if (ec) Abort();
  }

  // Everything queued, as one message; a lone message is sent as it is,
  // shared with the other connections.
  std::shared_ptr<const std::string> TakeQueued() {
    writingMessages_ = outbox_.size();
    writingBytes_ = queuedBytes_;
    queuedBytes_ = 0;
    if (outbox_.size() == 1) {
      auto message = std::move(outbox_.front());
      outbox_.clear();
      return message;
    }
    std::string gathered;
    gathered.reserve(writingBytes_);
    for (const auto& message : outbox_) gathered += *message;
    outbox_.clear();
    return std::make_shared<const std::string>(std::move(gathered));
  }

  void AskForTurn() {
    if (turnRequested_ || turn_ || writingMessages_ > 0) return;
    turnRequested_ = true;
    server_.RequestTurn(weak_from_this());
  }

  Awaitable<void> KeepAliveLoop() {
    while (phase_ == Phase::Handshaking || phase_ == Phase::Open) {
      auto deadline = lastReceived_ + limits_.ClientTimeout;
      if (phase_ == Phase::Open)
        deadline = std::min(deadline, lastSent_ + limits_.KeepAliveInterval);
      keepAlive_.expires_at(deadline);
      co_await keepAlive_.async_wait(AsTuple);
      if (phase_ != Phase::Handshaking && phase_ != Phase::Open) break;
      const auto now = Clock::now();
      if (now - lastReceived_ >= limits_.ClientTimeout) {
        LogMessage(server_.Log(), LogLevel::Debug,
                   "Hub connection {ConnectionId} closed: nothing received in time", connectionId_);
        CloseWith("Server timeout elapsed without receiving a message from the client.", true,
                  websocket::close_code::normal);
        break;
      }
      if (phase_ == Phase::Open && now - lastSent_ >= limits_.KeepAliveInterval) {
        Send(WritePing());
      }
    }
  }

  void Push(std::shared_ptr<const std::string> message) {
    queuedBytes_ += message->size();
    outbox_.push_back(std::move(message));
    lastSent_ = Clock::now();
    AskForTurn();
  }

  // Tells an open client why it is closed (a handshaking one has no channel
  // for that yet), then closes.
  void CloseWith(std::string error, bool allowReconnect, websocket::close_code code) {
    if (phase_ == Phase::Open) {
      Push(std::make_shared<const std::string>(WriteClose(std::move(error), allowReconnect)));
    }
    BeginClose(code);
  }

  // The writer sends what is queued and then the closing handshake; a peer
  // that does not take part in time loses the socket.
  void BeginClose(websocket::close_code code) {
    if (phase_ == Phase::Closing || phase_ == Phase::Closed) return;
    phase_ = Phase::Closing;
    closeCode_ = code;
    closeDeadline_.expires_after(limits_.CloseTimeout);
    closeDeadline_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      if (!ec) self->Abort();
    });
    wake_.cancel();
    keepAlive_.cancel();
  }

  // The socket's close ends what waits on the socket. A read that failed
  // while the closing handshake is under way waits for the handshake to let
  // go of the stream, and the handshake for the read; neither waits on the
  // socket, and only their cancellation ends them.
  void Abort() {
    phase_ = Phase::Closed;
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
    wake_.cancel();
    asio::post(ws_.get_executor(), [self = shared_from_this()] {
      self->readCancellation_.emit(asio::cancellation_type::terminal);
      self->closeCancellation_.emit(asio::cancellation_type::terminal);
    });
  }

  void Finish() {
    Abort();
    keepAlive_.cancel();
    closeDeadline_.cancel();
    ClearOutbox();
  }

  void ClearOutbox() {
    outbox_.clear();
    queuedBytes_ = 0;
  }

  ServerState& server_;
  const HubConnectionLimits& limits_;
  websocket::stream<beast::tcp_stream> ws_;
  asio::steady_timer wake_;
  asio::steady_timer keepAlive_;
  asio::steady_timer closeDeadline_;
  asio::cancellation_signal readCancellation_;
  asio::cancellation_signal closeCancellation_;
  RecordSplitter splitter_;
  std::string connectionId_;
  Phase phase_ = Phase::Handshaking;
  std::deque<std::shared_ptr<const std::string>> outbox_;
  // Bytes of the queued messages; the messages and bytes being written (none
  // while no write is under way).
  std::size_t queuedBytes_ = 0;
  std::size_t writingMessages_ = 0;
  std::size_t writingBytes_ = 0;
  // Asked the server for a turn, and not yet given it; given it, and not yet
  // taken it.
  bool turnRequested_ = false;
  bool turn_ = false;
  websocket::close_code closeCode_ = websocket::close_code::normal;
  Clock::time_point lastReceived_{};
  Clock::time_point lastSent_{};
};

void ServerState::Invoke(Connection& connection, const ClientMessage& message) {
  // The answer is queued after what the method sent to all clients, which is
  // queued on the next turn of the event loop.
  const auto reply = [&](const std::optional<std::string>& error) {
    if (!message.invocationId) return;  // the caller asked for no answer
    asio::post(executor, [connection = connection.shared_from_this(),
                          answer = error ? WriteErrorCompletion(*message.invocationId, *error)
                                         : WriteCompletion(*message.invocationId)]() mutable {
      connection->Send(std::move(answer));
    });
  };
  const std::string& target = message.target;
  const auto method = methods.find(target);
  if (method == methods.end()) {
    reply("Failed to invoke '" + target + "' because it does not exist.");
    return;
  }
  if (message.type == static_cast<int>(MessageType::StreamInvocation)) {
    reply("The client attempted to invoke the non-streaming '" + target +
          "' method with a streaming invocation.");
    return;
  }
  try {
    if (message.streamCount != 0) {
      throw ArgumentError("Client sent " + std::to_string(message.streamCount) +
                          " stream(s), Hub method expects 0.");
    }
    method->second(message.arguments);
  } catch (const ArgumentError& error) {
    LogMessage(Log(), LogLevel::Debug,
               "Hub connection {ConnectionId} invoked {Target} with unreadable arguments: {Error}",
               connection.ConnectionId(), target, std::string(error.what()));
    reply("Failed to invoke '" + target + "' due to an error on the server.");
    return;
  } catch (const std::exception& error) {
    LogMessage(Log(), LogLevel::Error, error, "Hub method {Target} failed", target);
    reply("An unexpected error occurred invoking '" + target + "' on the server.");
    return;
  }
  reply(std::nullopt);
}

void ServerState::RequestTurn(std::weak_ptr<Connection> connection) {
  turns.push_back(std::move(connection));
  if (!turning) PassTurn();
}

void ServerState::PassTurn() {
  turning = true;
  while (!turns.empty()) {
    const auto connection = turns.front().lock();
    turns.pop_front();
    if (connection && connection->TakeTurn()) return;
  }
  turning = false;
}

void ServerState::AddNegotiation(const std::string& token, std::string connectionId) {
  while (negotiated.size() >= options.Limits.MaxPendingNegotiations && !negotiationOrder.empty()) {
    const std::string oldest = std::move(negotiationOrder.begin()->second);
    negotiationOrder.erase(negotiationOrder.begin());
    ExpireNegotiation(oldest, "Negotiated hub connection {ConnectionId} dropped for a newer one");
  }
  auto expiry = std::make_unique<asio::steady_timer>(executor, options.Limits.NegotiationTimeout);
  // The entry is looked up again, as the timer may have expired just before
  // a WebSocket claimed it or a newer one pushed it out.
  expiry->async_wait([this, token](boost::system::error_code ec) {
    if (!ec) ExpireNegotiation(token, "Negotiated hub connection {ConnectionId} expired unused");
  });
  const std::uint64_t sequence = ++negotiations;
  negotiationOrder.emplace(sequence, token);
  negotiated.insert_or_assign(token,
                              Negotiated{std::move(connectionId), sequence, std::move(expiry)});
}

std::optional<std::string> ServerState::TakeNegotiation(const std::string& token) {
  const auto entry = negotiated.find(token);
  if (entry == negotiated.end()) return std::nullopt;
  std::string connectionId = std::move(entry->second.connectionId);
  negotiationOrder.erase(entry->second.sequence);
  negotiated.erase(entry);
  return connectionId;
}

void ServerState::ExpireNegotiation(const std::string& token, std::string_view messageTemplate) {
  const auto entry = negotiated.find(token);
  if (entry == negotiated.end()) return;
  LogMessage(Log(), LogLevel::Debug, messageTemplate, entry->second.connectionId);
  TakeNegotiation(token);
}

namespace {

Awaitable<void> Refuse(beast::tcp_stream& stream, const Request& request, http::status status,
                       std::string text, std::chrono::milliseconds timeout) {
  Response response = MakeResponse(status, request, std::move(text), "text/plain");
  response.keep_alive(false);
  stream.expires_after(timeout);
  co_await http::async_write(stream, response, AsTuple);
  boost::system::error_code ignored;
  stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
}

Awaitable<void> AcceptConnection(ServerState& server, beast::tcp_stream stream, Request request) {
  // The spawn that brought the stream here may have been overtaken by Stop.
  if (server.stopped) {
    boost::system::error_code ignored;
    stream.socket().close(ignored);
    co_return;
  }
  const auto timeout = server.options.Limits.CloseTimeout;
  if (TargetPath(request.target()) != server.path) {
    co_await Refuse(stream, request, http::status::not_found, "", timeout);
    co_return;
  }
  if (!websocket::is_upgrade(request)) {
    co_await Refuse(stream, request, http::status::bad_request,
                    "Only WebSocket connections are supported.", timeout);
    co_return;
  }
  std::string key;
  std::string connectionId;
  if (const auto id = QueryParameter(request.target(), "id")) {
    if (server.connections.contains(*id)) {
      co_await Refuse(stream, request, http::status::conflict,
                      "A WebSocket is already connected with this id.", timeout);
      co_return;
    }
    auto negotiated = server.TakeNegotiation(*id);
    if (!negotiated) {
      co_await Refuse(stream, request, http::status::not_found, "No Connection with that ID",
                      timeout);
      co_return;
    }
    key = *id;
    connectionId = std::move(*negotiated);
  } else {
    // A client that skipped negotiation gets an id of its own on the spot.
    key = NewConnectionKey();
    connectionId = NewConnectionKey();
  }
  const auto connection =
      std::make_shared<Connection>(server, std::move(stream), std::move(connectionId));
  server.connections.emplace(key, connection);
  try {
    co_await connection->Run(std::move(request));
  } catch (const std::exception& error) {
    LogMessage(server.Log(), LogLevel::Error, error, "Hub connection {ConnectionId} failed",
               connection->ConnectionId());
  }
  server.connections.erase(key);
  LogMessage(server.Log(), LogLevel::Debug, "Hub connection {ConnectionId} closed",
             connection->ConnectionId());
}

}  // namespace
}  // namespace hub

HubServer::HubServer(boost::asio::any_io_executor executor, std::string path,
                     HubServerOptions options, std::shared_ptr<ILogger> logger)
    : state_(std::make_unique<hub::ServerState>()) {
  state_->executor = std::move(executor);
  state_->path = std::move(path);
  state_->options = options;
  state_->logger = std::move(logger);
}

HubServer::~HubServer() = default;

void HubServer::MapMethod(std::string name, Method method) {
  state_->methods.insert_or_assign(std::move(name), std::move(method));
}

boost::beast::http::message_generator HubServer::HandleHttp(hub::Request&& request) {
  namespace http = hub::http;
  const std::string_view path = hub::TargetPath(request.target());
  if (path != state_->path + "/negotiate") {
    if (path == state_->path) {
      return hub::MakeResponse(http::status::bad_request, request,
                               "Only WebSocket connections are supported.", "text/plain");
    }
    return hub::MakeResponse(http::status::not_found, request, "", "");
  }
  if (request.method() != http::verb::post) {
    auto response = hub::MakeResponse(http::status::method_not_allowed, request, "", "");
    response.set(http::field::allow, "POST");
    return response;
  }
  const auto version =
      hub::ChooseNegotiateVersion(hub::QueryParameter(request.target(), "negotiateVersion"));
  if (const auto* error = std::get_if<std::string>(&version)) {
    return hub::MakeResponse(http::status::ok, request, hub::WriteNegotiateError(*error),
                             "application/json");
  }
  const int negotiateVersion = std::get<int>(version);
  const std::string connectionId = hub::NewConnectionKey();
  const std::string token = negotiateVersion >= 1 ? hub::NewConnectionKey() : connectionId;
  if (!state_->stopped) state_->AddNegotiation(token, connectionId);
  return hub::MakeResponse(http::status::ok, request,
                           hub::WriteNegotiateResponse(negotiateVersion, connectionId, token),
                           "application/json");
}

void HubServer::Accept(boost::beast::tcp_stream stream, hub::Request&& request) {
  auto executor = stream.get_executor();
  std::string target(request.target());
  hub::asio::co_spawn(executor,
                      hub::AcceptConnection(*state_, std::move(stream), std::move(request)),
                      hub::LogFailure(state_->logger, "Hub request {Target} failed", target));
}

void HubServer::Stop() {
  state_->stopped = true;
  // The expiry timers go with their entries, while the io_context still runs.
  state_->negotiated.clear();
  state_->negotiationOrder.clear();
  for (const auto& [key, connection] : state_->connections) connection->Shutdown();
}

// The message is written once for all connections and queued on the next turn
// of the event loop, so that the answer of the request that sends it goes
// out first.
void HubServer::SendAll(std::string_view method, std::string argumentsJson) {
  auto message = std::make_shared<const std::string>(hub::WriteInvocation(method, argumentsJson));
  hub::asio::post(state_->executor, [state = state_.get(), message = std::move(message)] {
    std::vector<std::shared_ptr<hub::Connection>> open;
    for (const auto& [key, connection] : state->connections) {
      if (connection->IsOpen()) open.push_back(connection);
    }
    for (const auto& connection : open) connection->Send(message);
  });
}

}  // namespace kt450::service
