#include "tests/service/hub_support/hub_test_listener.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_generator.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "device/as_tuple.hpp"

namespace kt450::service::hub_testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

bool IsUnderHub(std::string_view target, std::string_view hubPath) {
  const std::string_view path = target.substr(0, target.find('?'));
  return path == hubPath || (path.starts_with(hubPath) && path[hubPath.size()] == '/');
}

asio::awaitable<void> Serve(beast::tcp_stream stream, IHubEndpoint& endpoint, std::string hubPath) {
  beast::flat_buffer buffer;
  for (;;) {
    http::request<http::string_body> request;
    const auto [readError, read] = co_await http::async_read(stream, buffer, request, AsTuple);
    if (readError) co_return;
    const bool keepAlive = request.keep_alive();
    if (!IsUnderHub(request.target(), hubPath)) {
      http::response<http::string_body> notFound{http::status::not_found, request.version()};
      notFound.keep_alive(keepAlive);
      notFound.prepare_payload();
      const auto [writeError, written] = co_await http::async_write(stream, notFound, AsTuple);
      if (writeError || !keepAlive) co_return;
      continue;
    }
    if (beast::websocket::is_upgrade(request)) {
      endpoint.Accept(std::move(stream), std::move(request));
      co_return;
    }
    const auto [writeError, written] =
        co_await beast::async_write(stream, endpoint.HandleHttp(std::move(request)), AsTuple);
    if (writeError || !keepAlive) {
      boost::system::error_code ignored;
      stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
      co_return;
    }
  }
}

asio::awaitable<void> AcceptLoop(tcp::acceptor& acceptor, IHubEndpoint& endpoint,
                                 std::string hubPath) {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(AsTuple);
    if (ec) co_return;
    asio::co_spawn(acceptor.get_executor(),
                   Serve(beast::tcp_stream(std::move(socket)), endpoint, hubPath), asio::detached);
  }
}

}  // namespace

HubTestListener::HubTestListener(asio::io_context& context, IHubEndpoint& endpoint,
                                 std::string hubPath)
    : acceptor_(context, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
  asio::co_spawn(context, AcceptLoop(acceptor_, endpoint, std::move(hubPath)), asio::detached);
}

}  // namespace kt450::service::hub_testing
