#pragma once
// The service as the program builds it (the host with the real routes, the
// error handler and the hub at "/kt-450") around a scripted session, and
// one client connection to it over a socket pair: the fuzz targets play the
// client's side a piece at a time, run the service's event loop in between
// until it has nothing left to do, and collect every byte it answers.
// Everything is made for one input and gone with it, so that no session,
// negotiation or pending operation carries over to the next.

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/rendering_logger.hpp"
#include "service/app/error_handler.hpp"
#include "service/app/kt450_hub.hpp"
#include "service/app/minimal_api.hpp"
#include "service/app/scope_store.hpp"
#include "service/host/json_text.hpp"
#include "service/host/service_host.hpp"
#include "tests/service/api_fixture.hpp"

namespace kt450::fuzzing {

inline void Require(bool condition) {
  if (!condition) std::abort();
}

class RenderingLoggerFactory final : public service::ILoggerFactory {
 public:
  std::shared_ptr<ILogger> CreateLogger(std::string_view) override {
    return std::make_shared<RenderingLogger>();
  }
};

// How long the service lets a client take. Patient limits are never reached
// by a client that sends without pause; quick ones are passed by a silence.
struct ClientTiming {
  bool Quick = false;
  std::chrono::milliseconds Limit() const {
    return Quick ? std::chrono::milliseconds(5) : std::chrono::seconds(10);
  }
  service::ConnectionLimits Limits() const {
    service::ConnectionLimits limits;
    limits.RequestHeadersTimeout = limits.KeepAliveTimeout = Limit();
    limits.MinRequestBodyDataRate.GracePeriod = limits.MinResponseDataRate.GracePeriod = Limit();
    limits.RequestBodyDrainTimeout = limits.CloseLingerTimeout = Limit();
    return limits;
  }
  service::HubServerOptions HubOptions() const {
    service::HubServerOptions options;
    options.Limits.KeepAliveInterval = options.Limits.ClientTimeout = Limit() * 2;
    options.Limits.NegotiationTimeout = Limit() * 2;
    // The client never answers a close frame: the closing handshake ends at
    // its time-out, or at the client's end of the stream, within the input.
    options.Limits.CloseTimeout =
        std::min<std::chrono::milliseconds>(Limit() * 2, std::chrono::milliseconds(100));
    return options;
  }
  // Longer than any limit of the service, so that every one of them passes.
  std::chrono::milliseconds Silence() const { return Limit() * 3; }
};

class ServiceUnderTest {
 public:
  ServiceUnderTest(ClientTiming timing, bool development)
      : factory_(std::make_shared<service::testing::ScriptedFactory>()),
        store_(std::make_shared<service::ScopeStore>()),
        hub_(std::make_shared<service::KT450Hub>(factory_, std::make_shared<RenderingLogger>(),
                                                 store_, io_.get_executor(), timing.HubOptions())) {
    factory_->Found = std::make_shared<service::testing::ScriptedScope>();
    factory_->Recovered = std::make_shared<service::testing::ScriptedScope>();
    services_.Add<service::ILoggerFactory>(std::make_shared<RenderingLoggerFactory>());
    services_.Add<IKT450Factory>(factory_);
    services_.Add(store_);
    services_.Add<service::IHubClients>(hub_);
    services_.Add(
        std::make_shared<service::JsonStringWriters>(service::ContractJsonStringWriters()));
    host_ = std::make_unique<service::ServiceHost>(
        io_, services_, service::HostOptions{0, development, timing.Limits()},
        std::make_shared<service::GlobalErrorHandler>(std::make_shared<RenderingLogger>(),
                                                      service::IsValidationException));
    host_->MountHub(hub_.get());
    service::MinimalApi::UseMinimalApi(*host_);
  }

  // Stops as the program does, and lets every coroutine end while the
  // event loop still runs: one that does not within a bound is a finding.
  ~ServiceUnderTest() {
    host_->Stop();
    hub_->Stop();
    store_->Stop();
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    io_.restart();
    while (!io_.stopped()) {
      Require(std::chrono::steady_clock::now() < until);
      io_.run_for(std::chrono::milliseconds(10));
    }
  }

  boost::asio::io_context& Io() { return io_; }
  service::ServiceHost& Host() { return *host_; }

 private:
  boost::asio::io_context io_;
  service::ServiceProvider services_;
  std::shared_ptr<service::testing::ScriptedFactory> factory_;
  std::shared_ptr<service::ScopeStore> store_;
  std::shared_ptr<service::KT450Hub> hub_;
  std::unique_ptr<service::ServiceHost> host_;
};

// The client's end of one connection that the host serves.
class ClientConnection {
 public:
  explicit ClientConnection(ServiceUnderTest& service) : service_(service) {
    int ends[2];
    Require(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) == 0);
    fd_ = ends[0];
    // The host's code takes a TCP socket: a stream socket of another family
    // behaves the same for everything it does, and no option it sets matters.
    boost::asio::ip::tcp::socket socket(service.Io());
    socket.assign(boost::asio::ip::tcp::v4(), ends[1]);
    service.Host().Serve(std::move(socket));
    Settle();
  }
  ~ClientConnection() { ::close(fd_); }
  ClientConnection(const ClientConnection&) = delete;
  ClientConnection& operator=(const ClientConnection&) = delete;

  // Sends `bytes` in one write (or as many as the socket takes), then lets
  // the service take them.
  void Send(std::string_view bytes) {
    while (!bytes.empty() && !closed_) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // The service reads no more until it has written: take its answers.
        RunOnce(std::chrono::milliseconds(1));
      } else {
        break;  // the service has closed its end
      }
      Receive();
    }
    Settle();
  }

  // Runs the service for `time` without a byte from the client.
  void BeSilent(std::chrono::milliseconds time) {
    auto until = std::chrono::steady_clock::now() + time;
    while (!closed_ && std::chrono::steady_clock::now() < until)
      RunOnce(until - std::chrono::steady_clock::now());
    Settle();
  }

  // Ends the client's sending side and waits for the service to close the
  // connection: one it keeps open past every limit has hung.
  void Finish() {
    ::shutdown(fd_, SHUT_WR);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!closed_) {
      Require(std::chrono::steady_clock::now() < until);
      RunOnce(std::chrono::milliseconds(1));
    }
  }

  // Everything the service has written so far.
  const std::string& Received() const { return received_; }
  bool Closed() const { return closed_; }
  ServiceUnderTest& Service() { return service_; }

  // Runs the service's ready handlers until none is left.
  void Settle() {
    for (int round = 0; round < 100000; ++round) {
      service_.Io().restart();
      std::size_t ran = service_.Io().poll();
      bool took = Receive();
      if (ran == 0 && !took) return;
    }
  }

 private:
  void RunOnce(std::chrono::steady_clock::duration bound) {
    service_.Io().restart();
    service_.Io().run_one_for(bound);
    Receive();
  }

  // Takes what the service has written; true when anything came.
  bool Receive() {
    bool took = false;
    char chunk[65536];
    while (!closed_) {
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n > 0) {
        received_.append(chunk, static_cast<std::size_t>(n));
        took = true;
      } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
        closed_ = true;
      } else {
        break;
      }
    }
    return took;
  }

  ServiceUnderTest& service_;
  int fd_ = -1;
  std::string received_;
  bool closed_ = false;
};

}  // namespace kt450::fuzzing
