#include "tests/service/hub_support/hub_test_client.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <stdexcept>

#include "device/as_tuple.hpp"

namespace kt450::service::hub_testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::ip::tcp;

tcp::endpoint Loopback(unsigned short port) { return {asio::ip::make_address("127.0.0.1"), port}; }

}  // namespace

void RunWithin(asio::io_context& context, std::function<asio::awaitable<void>()> task,
               std::chrono::milliseconds bound) {
  bool done = false;
  std::exception_ptr failure;
  asio::co_spawn(context, std::move(task), [&](std::exception_ptr error) {
    done = true;
    failure = error;
  });
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done && context.run_one_until(deadline) != 0) {
  }
  if (!done) throw std::runtime_error("the test did not end within its time bound");
  if (failure) std::rethrow_exception(failure);
}

asio::awaitable<HttpAnswer> SendHttp(unsigned short port, http::verb method, std::string target) {
  beast::tcp_stream stream(co_await asio::this_coro::executor);
  co_await stream.async_connect(Loopback(port), asio::use_awaitable);
  http::request<http::string_body> request{method, target, 11};
  request.set(http::field::host, "127.0.0.1");
  request.prepare_payload();
  co_await http::async_write(stream, request, asio::use_awaitable);
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  co_await http::async_read(stream, buffer, response, asio::use_awaitable);
  co_return HttpAnswer{response.result_int(), std::string(response[http::field::content_type]),
                       std::string(response[http::field::allow]), response.body()};
}

TestHubSocket::TestHubSocket(asio::any_io_executor executor) : ws_(std::move(executor)) {}

asio::awaitable<unsigned> TestHubSocket::Open(unsigned short port, std::string target,
                                              std::optional<int> receiveBuffer) {
  auto& socket = beast::get_lowest_layer(ws_).socket();
  socket.open(tcp::v4());
  if (receiveBuffer) socket.set_option(asio::socket_base::receive_buffer_size(*receiveBuffer));
  co_await beast::get_lowest_layer(ws_).async_connect(Loopback(port), asio::use_awaitable);
  websocket::response_type response;
  const auto [ec] = co_await ws_.async_handshake(response, "127.0.0.1", target, AsTuple);
  if (ec && ec != websocket::error::upgrade_declined) throw boost::system::system_error(ec);
  ws_.text(true);
  co_return response.result_int();
}

asio::awaitable<void> TestHubSocket::Write(std::string text) {
  co_await ws_.async_write(asio::buffer(text), asio::use_awaitable);
}

asio::awaitable<void> TestHubSocket::Handshake() {
  co_await Write("{\"protocol\":\"json\",\"version\":1}\x1e");
  const std::string answer = co_await Next();
  if (answer != "{}") throw std::runtime_error("handshake refused: " + answer);
}

asio::awaitable<bool> TestHubSocket::ReadMore() {
  beast::flat_buffer buffer;
  const auto [ec, size] = co_await ws_.async_read(buffer, AsTuple);
  if (ec) {
    closedBy_ = ec;
    co_return false;
  }
  partial_ += beast::buffers_to_string(buffer.data());
  for (std::size_t end; (end = partial_.find('\x1e')) != std::string::npos;) {
    records_.push_back(partial_.substr(0, end));
    partial_.erase(0, end + 1);
  }
  co_return true;
}

asio::awaitable<std::string> TestHubSocket::Next() {
  while (records_.empty()) {
    const bool more = co_await ReadMore();
    if (!more) {
      throw std::runtime_error("the connection ended while a record was awaited: " +
                               closedBy_.message());
    }
  }
  std::string record = std::move(records_.front());
  records_.pop_front();
  co_return record;
}

asio::awaitable<std::vector<std::string>> TestHubSocket::UntilClosed() {
  bool more = true;
  while (more) more = co_await ReadMore();
  std::vector<std::string> records(records_.begin(), records_.end());
  records_.clear();
  co_return records;
}

}  // namespace kt450::service::hub_testing
