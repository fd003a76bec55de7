#pragma once
// Client side of the hub's C++ tests: a bounded runner for test coroutines,
// one-shot HTTP requests, and a WebSocket that speaks records.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/verb.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kt450::service::testing {

// Runs `task` on `context` until it ends; throws when it has not ended within
// `bound`, and rethrows what the task threw.
void RunWithin(boost::asio::io_context& context, std::function<boost::asio::awaitable<void>()> task,
               std::chrono::milliseconds bound = std::chrono::seconds(10));

struct HttpAnswer {
  unsigned status = 0;
  std::string contentType;
  std::string allow;
  std::string body;
};

boost::asio::awaitable<HttpAnswer> SendHttp(unsigned short port, boost::beast::http::verb method,
                                            std::string target);

class TestHubSocket {
 public:
  explicit TestHubSocket(boost::asio::any_io_executor executor);

  // Asks for a WebSocket at `target`; returns the status of the answer, 101
  // when the upgrade was accepted. `receiveBuffer` shrinks the socket's
  // receive buffer, for a client that falls behind.
  boost::asio::awaitable<unsigned> Open(unsigned short port, std::string target,
                                        std::optional<int> receiveBuffer = std::nullopt);
  // Sends `text` as one text frame.
  boost::asio::awaitable<void> Write(std::string text);
  // Sends the JSON protocol handshake and expects the server to accept it.
  boost::asio::awaitable<void> Handshake();
  // The next record, without its separator; throws if the connection ends first.
  boost::asio::awaitable<std::string> Next();
  // Every record until the server closes the connection, and how it closed.
  boost::asio::awaitable<std::vector<std::string>> UntilClosed();
  // The error that ended the connection, and the WebSocket close code.
  boost::system::error_code ClosedBy() const { return closedBy_; }
  unsigned CloseCode() const { return ws_.reason().code; }

 private:
  boost::asio::awaitable<bool> ReadMore();

  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
  std::string partial_;
  std::deque<std::string> records_;
  boost::system::error_code closedBy_;
};

}  // namespace kt450::service::testing
