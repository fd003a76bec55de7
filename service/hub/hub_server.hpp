#pragma once
// The server side of the SignalR hub protocol (JSON encoding) over WebSocket:
// the negotiate request, the connections with their handshake, invocations of
// the hub's methods, keep-alive pings, time-outs and closing, and sending to
// every connection through a bounded queue per connection. A hub derives from
// HubServer and maps its client-callable methods in its constructor.
//
// Everything runs on the executor given at construction: HandleHttp, Accept
// and the mapped methods are called on it; SendAll may be called from
// anywhere. Destroy the server only after that executor's io_context has
// stopped running its handlers.

#include <boost/asio/any_io_executor.hpp>
#include <boost/json/array.hpp>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "model/logger.hpp"
#include "service/host/connection_limits.hpp"
#include "service/host/hub_endpoint.hpp"
#include "service/hub/hub_clients.hpp"

namespace kt450::service {

namespace hub {
struct ServerState;
}

struct HubServerOptions {
  // The hub's defaults; tests shorten them.
  HubConnectionLimits Limits{};
};

class HubServer : public IHubEndpoint, public IHubClients {
 public:
  // `path` is where the hub is mounted ("/kt-450"); `logger` may be null.
  HubServer(boost::asio::any_io_executor executor, std::string path, HubServerOptions options,
            std::shared_ptr<ILogger> logger);
  ~HubServer() override;
  HubServer(const HubServer&) = delete;
  HubServer& operator=(const HubServer&) = delete;

  boost::beast::http::message_generator HandleHttp(
      boost::beast::http::request<boost::beast::http::string_body>&& request) override;
  void Accept(boost::beast::tcp_stream stream,
              boost::beast::http::request<boost::beast::http::string_body>&& request) override;
  void SendAll(std::string_view method, std::string argumentsJson) override;

  // Closes every connection and forgets every unused negotiation, for a
  // service that is stopping; the connections' loops end on their own. From
  // then on a WebSocket is closed as soon as it is handed over, and a
  // negotiation is answered but not kept.
  void Stop();

  // A client-callable method. It reads its arguments and throws
  // hub::ArgumentError when they do not fit its parameters; any other error
  // it throws is answered as a failure of the method.
  using Method = std::function<void(const boost::json::array& arguments)>;

 protected:
  void MapMethod(std::string name, Method method);

 private:
  std::unique_ptr<hub::ServerState> state_;
};

}  // namespace kt450::service
