#pragma once
// The HTTP host: Beast HTTP/1.1 on the loopback host, the Host and Origin
// checks, the hub mounted at "/kt-450", and the request pipeline: exception
// stage, routing with its content-type check, limiter, endpoint.

#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "model/awaitable.hpp"
#include "service/host/concurrency_limiter.hpp"
#include "service/host/connection_limits.hpp"
#include "service/host/exception_stage.hpp"
#include "service/host/router.hpp"
#include "service/host/services.hpp"

namespace boost::asio {
class io_context;
}

namespace kt450::service {

class IHubEndpoint;
class HttpContext;

inline constexpr std::string_view kApiPrefix = "/api/kt450";
inline constexpr std::string_view kDefaultPolicy = "default";

struct HostOptions {
  std::uint16_t Port = 8745;  // 0 picks a free port (tests)
  bool Development = false;
  // The platform web server's defaults; tests shorten them.
  ConnectionLimits Limits{};
};

class ServiceHost {
 public:
  // `services` must hold an ILoggerFactory and what the routes and the error
  // handler take from it; the host adds RouteHandlerOptions for the
  // environment. `errorHandler` answers every request that fails.
  ServiceHost(boost::asio::io_context& io, ServiceProvider& services, HostOptions options,
              std::shared_ptr<const IErrorHandler> errorHandler);
  ~ServiceHost();
  ServiceHost(const ServiceHost&) = delete;
  ServiceHost& operator=(const ServiceHost&) = delete;

  // The group "/api/kt450", under the limiter policy "default".
  RouteGroup& Api();
  Router& Routes();
  // The hub that answers everything under "/kt-450"; none answers 404.
  void MountHub(IHubEndpoint* hub);
  // The limiter of a policy ("default").
  ConcurrencyLimiter& Limiter(std::string_view policy);

  // Listens on 127.0.0.1 and [::1] (on 127.0.0.1 alone, with a warning, where
  // the machine has no IPv6 loopback); throws an IOException that names the
  // address when either cannot be bound.
  void Start();
  // Stops accepting; connections end with the io_context.
  void Stop();
  std::uint16_t Port() const;
  // Serves a client connection that is already open, as one the acceptors
  // took: the fuzz targets hand it one end of a socket pair.
  void Serve(boost::asio::ip::tcp::socket socket);

  // The pipeline for one request that passed the host checks (exposed for
  // the connection code).
  Awaitable<void> RunPipelineAsync(HttpContext& context);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace kt450::service
