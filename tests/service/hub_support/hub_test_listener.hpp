#pragma once
// A minimal HTTP listener for the hub's tests: it accepts on a free loopback
// port and hands every request under the hub's path to the hub, the WebSocket
// upgrades to Accept and everything else to HandleHttp. Other paths get 404.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <string>

#include "service/host/hub_endpoint.hpp"

namespace kt450::service::hub_testing {

class HubTestListener {
 public:
  HubTestListener(boost::asio::io_context& context, IHubEndpoint& endpoint, std::string hubPath);

  unsigned short Port() const { return acceptor_.local_endpoint().port(); }

 private:
  boost::asio::ip::tcp::acceptor acceptor_;
};

}  // namespace kt450::service::hub_testing
