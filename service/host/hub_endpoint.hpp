#pragma once
// The seam between the HTTP server and the real-time hub mounted at "/kt-450".
// The server applies its own checks (Host, Origin) first and then hands every
// request whose path is "/kt-450" or lies below it to the hub.

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/message_generator.hpp>
#include <boost/beast/http/string_body.hpp>
#include <string_view>

namespace kt450::service {

inline constexpr std::string_view kHubPath = "/kt-450";

class IHubEndpoint {
 public:
  virtual ~IHubEndpoint() = default;
  // Answers a plain HTTP request under the hub's path (negotiate and refusals).
  virtual boost::beast::http::message_generator HandleHttp(
      boost::beast::http::request<boost::beast::http::string_body>&& request) = 0;
  // Takes over a connection whose request asks for a WebSocket upgrade under
  // the hub's path; the connection belongs to the hub from then on.
  virtual void Accept(boost::beast::tcp_stream stream,
                      boost::beast::http::request<boost::beast::http::string_body>&& request) = 0;
};

}  // namespace kt450::service
