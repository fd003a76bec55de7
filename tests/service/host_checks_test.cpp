// The Host and Origin checks, on the loopback names and on the hub's path.

#include <gtest/gtest.h>

#include <atomic>
#include <boost/beast/http/message_generator.hpp>

#include "service/host/host_checks.hpp"
#include "service/host/hub_endpoint.hpp"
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
                                                 {"localhost:65535", true},
                                                 {"127.0.0.1:08745", true},
                                                 {"", false},
                                                 {"localhost.evil.com", false},
                                                 {"evil.com", false},
                                                 {"128.0.0.1", false},
                                                 {"127.0.0.256", false},
                                                 {"127.0.0", false},
                                                 {"localhost:port", false},
                                                 {"[::2]", false},
                                                 {"0.0.0.0", false},
                                                 {"127.0.0.1:99999", false},
                                                 {"localhost:65536", false},
                                                 {"localhost:0", false},
                                                 {"localhost:00000", false},
                                                 {"[::1]:0", false},
                                                 {"[::1]:70000", false},
                                                 {"localhost:", false},
                                                 {"localhost:+80", false},
                                                 {"localhost:123456", false}}) {
    SCOPED_TRACE(host);
    EXPECT_EQ(IsLoopbackAuthority(host), loopback);
  }
  for (auto [origin, loopback] : std::vector<Case>{{"http://localhost:3000", true},
                                                   {"https://127.0.0.1", true},
                                                   {"http://[::1]:8745", true},
                                                   {"HTTPS://LOCALHOST", true},
                                                   {"http://localhost/", true},
                                                   {"null", false},
                                                   {"http://example.com", false},
                                                   {"http://localhost@evil.com", false},
                                                   {"file://", false},
                                                   {"file://localhost", false},
                                                   {"evil://127.0.0.1", false},
                                                   {"ws://localhost", false},
                                                   {"chrome-extension://localhost", false},
                                                   {"://localhost", false},
                                                   {"httpx://localhost", false},
                                                   {"http://localhost:0", false},
                                                   {"http://127.0.0.1:99999", false}}) {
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
  std::atomic<int> Upgrades{0};
  void Accept(boost::beast::tcp_stream, http::request<http::string_body>&&) override {
    ++Requests;
    ++Upgrades;
  }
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
      {"foreign origin",
       raw("/api/kt450/deleteLog", "Host: localhost\r\nOrigin: http://attacker.example\r\n"), 403},
      {"opaque origin", raw("/api/kt450/deleteLog", "Host: localhost\r\nOrigin: null\r\n"), 403},
      {"port out of range", raw("/api/kt450/deleteLog", "Host: 127.0.0.1:99999\r\n"), 400},
      {"port zero on the hub", raw("/kt-450/negotiate", "Host: [::1]:0\r\n"), 400},
      {"loopback host of another scheme",
       raw("/api/kt450/deleteLog", "Host: localhost\r\nOrigin: evil://127.0.0.1\r\n"), 403},
      {"file origin",
       raw("/api/kt450/deleteLog", "Host: localhost\r\nOrigin: file://localhost\r\n"), 403},
      {"file origin on the hub",
       raw("/kt-450/negotiate", "Host: localhost\r\nOrigin: file://localhost\r\n"), 403},
      {"foreign origin on the hub",
       raw("/kt-450/negotiate", "Host: localhost\r\nOrigin: http://attacker.example\r\n"), 403},
      {"WebSocket upgrade from a foreign page",
       "GET /kt-450 HTTP/1.1\r\nHost: localhost\r\nOrigin: http://attacker.example\r\nConnection: Upgrade\r\n"
       "Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n",
       403},
      {"loopback origin",
       raw("/api/kt450/deleteLog", "Host: localhost:1\r\nOrigin: http://127.0.0.1:5173\r\n"), 200},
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

TEST(HostChecks, EveryRepeatedHeaderMustPassAndCrossSiteFetchesAreRefused) {
  TestRoutesState state;
  CountingHub hub;
  TestHost host(false, [&](ServiceHost& service, TestHost&) {
    MapTestRoutes(service, state);
    service.MountHub(&hub);
  });
  struct Case {
    const char* Name;
    std::string Headers;
    int Status;
  };
  const std::string upgrade =
      "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
  std::vector<Case> cases = {
      {"a second, foreign Host", "Host: 127.0.0.1\r\nHost: evil.com\r\n", 400},
      {"the same Host twice", "Host: 127.0.0.1\r\nHost: 127.0.0.1\r\n", 400},
      {"a second, foreign Origin",
       "Host: 127.0.0.1\r\nOrigin: http://localhost\r\nOrigin: http://evil.com\r\n", 403},
      {"two loopback Origins",
       "Host: 127.0.0.1\r\nOrigin: http://localhost\r\nOrigin: http://127.0.0.1:5173\r\n", 0},
      {"cross-site fetch", "Host: 127.0.0.1\r\nSec-Fetch-Site: cross-site\r\n", 403},
      {"same-origin fetch", "Host: 127.0.0.1\r\nSec-Fetch-Site: same-origin\r\n", 0},
      {"same-site fetch", "Host: 127.0.0.1\r\nSec-Fetch-Site: same-site\r\n", 0},
      {"fetch the user started", "Host: 127.0.0.1\r\nSec-Fetch-Site: none\r\n", 0},
      {"cross-site among repeated fetch marks",
       "Host: 127.0.0.1\r\nSec-Fetch-Site: same-origin\r\nSec-Fetch-Site: cross-site\r\n", 403},
      {"a loopback page calling another loopback name",
       "Host: 127.0.0.1\r\nOrigin: http://localhost:5173\r\nSec-Fetch-Site: cross-site\r\n", 0},
      {"a foreign page marked same-site",
       "Host: 127.0.0.1\r\nOrigin: http://evil.com\r\nSec-Fetch-Site: same-site\r\n", 403},
  };
  struct Target {
    const char* Name;
    std::string Line;
    std::string Extra;
    int Passed;
  };
  std::vector<Target> targets = {
      {"API route", "GET /api/kt450/hold?n=1 HTTP/1.1\r\n", "", 200},
      {"hub negotiate", "POST /kt-450/negotiate?negotiateVersion=1 HTTP/1.1\r\n", "", 200},
      {"WebSocket upgrade", "GET /kt-450 HTTP/1.1\r\n", upgrade, 0},
  };
  int passedToHub = 0;
  for (const auto& target : targets) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(target.Name) + ": " + c.Name);
      Connection connection(host.Port());
      connection.Write(target.Line + c.Headers + target.Extra + "\r\n");
      if (c.Status == 0 && target.Passed == 0) {
        // Taken over by the hub, which answers nothing here.
        EXPECT_TRUE(host.WaitUntil([&] { return hub.Upgrades.load() > passedToHub; }));
        passedToHub = hub.Upgrades.load();
        continue;
      }
      HttpAnswer answer = connection.Read();
      EXPECT_EQ(answer.Status, c.Status == 0 ? target.Passed : c.Status);
    }
  }
  EXPECT_EQ(hub.Upgrades.load(), 5);
}

}  // namespace
}  // namespace kt450::service::testing
