// The yardstick of bench/versus_bare.sh: the smallest Boost.Beast coroutine
// server that gives the service's answer to `GET /api/kt450/dispose` without
// a session, on one thread, keep-alive. Everything the service costs beyond
// it is the service's own.
//   kt450-bare-beast PORT

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

http::response<http::string_body> Answer(const http::request<http::string_body>& request) {
  const bool known =
      request.method() == http::verb::get && request.target() == "/api/kt450/dispose";
  http::response<http::string_body> response{known ? http::status::ok : http::status::not_found,
                                             request.version()};
  if (known) {
    response.set(http::field::content_type, "application/json; charset=utf-8");
    response.body() = "\"Already disposed\"";
  }
  response.keep_alive(request.keep_alive());
  response.prepare_payload();
  return response;
}

asio::awaitable<void> Serve(beast::tcp_stream stream) {
  beast::flat_buffer buffer;
  for (;;) {
    http::request<http::string_body> request;
    stream.expires_after(std::chrono::seconds(30));
    const auto [readError, readSize] = co_await http::async_read(stream, buffer, request, kAwait);
    if (readError) break;
    auto response = Answer(request);
    const auto [writeError, written] = co_await http::async_write(stream, response, kAwait);
    if (writeError || !response.keep_alive()) break;
  }
  boost::system::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<void> Listen(tcp::acceptor acceptor) {
  for (;;) {
    auto [error, socket] = co_await acceptor.async_accept(kAwait);
    if (error) co_return;
    asio::co_spawn(acceptor.get_executor(), Serve(beast::tcp_stream(std::move(socket))),
                   asio::detached);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return std::fprintf(stderr, "usage: kt450-bare-beast PORT\n"), 2;
  asio::io_context io(1);
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"),
                         static_cast<unsigned short>(std::atoi(argv[1])));
  asio::co_spawn(io, Listen(tcp::acceptor(io, endpoint)), asio::detached);
  asio::signal_set stop(io, SIGINT, SIGTERM);
  stop.async_wait([&](auto, auto) { io.stop(); });
  io.run();
}
