// The Host and Origin checks, on the loopback names and on the hub's path.

#include <gtest/gtest.h>

#include <boost/beast/http/message_generator.hpp>
#include <atomic>

#include "service/host_checks.hpp"
#include "service/hub_endpoint.hpp"
#include "test_host.hpp"
#include "test_routes.hpp"

namespace kt450::service::testing {
namespace {

namespace http = boost::beast::http;

TEST(HostChecks, LoopbackNamesPassAndOthersFail) {
  struct Case {
    std::string_view Host;
    bool Loopback;
  };
  for (auto [host, loopback] : std::vector<Case>{{"localhost", true},
                                                 {"LOCALHOST:8745", true},
                                                 {"127.0.0.1", true},
                                                 {"127.1.2.3:1", true},
                                                 {"[::1]", true},
                                                 {"[::1]:8745", true},
                                                 {"", false},
                                                 {"localhost.evil.com", false},
                                                 {"evil.com", false},
                                                 {"128.0.0.1", false},
                                                 {"127.0.0.256", false},
                                                 {"127.0.0", false},
                                                 {"localhost:port", false},
                                                 {"[::2]", false},
                                                 {"0.0.0.0", false}}) {
    SCOPED_TRACE(host);
    EXPECT_EQ(IsLoopbackAuthority(host), loopback);
  }
  for (auto [origin, loopback] : std::vector<Case>{{"http://localhost:3000", true},
                                                   {"https://127.0.0.1", true},
                                                   {"http://[::1]:8745", true},
                                                   {"null", false},
                                                   {"http://example.com", false},
                                                   {"http://localhost@evil.com", false},
                                                   {"file://", false}}) {
    SCOPED_TRACE(origin);
    EXPECT_EQ(IsLoopbackOrigin(origin), loopback);
  }
}

class CountingHub final : public IHubEndpoint {
 public:
  std::atomic<int> Requests{0};
  http::message_generator HandleHttp(http::request<http::string_body>&& request) override {
    ++Requests;
    http::response<http::string_body> response(http::status::ok, request.version());
    response.body() = "hub";
    response.prepare_payload();
    return response;
  }
  void Accept(boost::beast::tcp_stream, http::request<http::string_body>&&) override { ++Requests; }
};

TEST(HostChecks, RequestsAreRefusedBeforeAnyStage) {
  TestRoutesState state;
  CountingHub hub;
  TestHost host(false, [&](ServiceHost& service, TestHost&) {
    MapTestRoutes(service, state);
    service.MountHub(&hub);
  });
  struct Case {
    const char* Name;
    std::string Raw;
    int Status;
  };
  auto raw = [](std::string target, std::string headers) {
    return "POST " + target + " HTTP/1.1\r\n" + headers + "\r\n";
  };
  std::vector<Case> cases = {
      {"rebound name", raw("/api/kt450/deleteLog", "Host: attacker.example:8745\r\n"), 400},
      {"no Host", raw("/api/kt450/deleteLog", ""), 400},
      {"foreign origin", raw("/api/kt450/deleteLog", "Host: localhost\r\nOrigin: http://attacker.example\r\n"), 403},
      {"opaque origin", raw("/api/kt450/deleteLog", "Host: localhost\r\nOrigin: null\r\n"), 403},
      {"foreign origin on the hub", raw("/kt-450/negotiate", "Host: localhost\r\nOrigin: http://attacker.example\r\n"), 403},
      {"WebSocket upgrade from a foreign page",
       "GET /kt-450 HTTP/1.1\r\nHost: localhost\r\nOrigin: http://attacker.example\r\nConnection: Upgrade\r\n"
       "Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n",
       403},
      {"loopback origin", raw("/api/kt450/deleteLog", "Host: localhost:1\r\nOrigin: http://127.0.0.1:5173\r\n"), 200},
      {"IPv6 loopback host", raw("/api/kt450/deleteLog", "Host: [::1]:8745\r\n"), 200},
      {"hub", raw("/kt-450/negotiate?negotiateVersion=1", "Host: 127.0.0.1\r\n"), 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    HttpAnswer answer = host.Send(c.Raw);
    EXPECT_EQ(answer.Status, c.Status);
    if (c.Status != 200) {
      EXPECT_EQ(answer.Body, "");
    }
  }
  EXPECT_EQ(hub.Requests.load(), 1) << "only the loopback request reached the hub";
  EXPECT_EQ(state.HandlerCalls.load(), 2);
}

}  // namespace
}  // namespace kt450::service::testing
