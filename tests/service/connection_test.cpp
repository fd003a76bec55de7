// Client connections as different peers drive them: head and body in one
// write or several, with gaps, byte by byte, pipelined; and the clients that
// stall, idle, never read or send what the parser refuses.

#include <gtest/gtest.h>

#include <atomic>
#include <boost/beast/http/message_generator.hpp>
#include <functional>
#include <thread>

#include "service/host/hub_endpoint.hpp"
#include "test_host.hpp"
#include "test_routes.hpp"

namespace kt450::service::testing {
namespace {

namespace http = boost::beast::http;
using Clock = std::chrono::steady_clock;

class NegotiatingHub final : public IHubEndpoint {
 public:
  http::message_generator HandleHttp(http::request<http::string_body>&& request) override {
    http::response<http::string_body> response(http::status::ok, request.version());
    response.body() = "negotiated";
    response.keep_alive(request.keep_alive());
    response.prepare_payload();
    return response;
  }
  void Accept(boost::beast::tcp_stream, http::request<http::string_body>&&) override {}
};

// Limits short enough for tests, with the answer rate high enough that a
// client that never reads a large answer is dropped quickly.
ConnectionLimits ShortLimits() {
  ConnectionLimits limits;
  limits.RequestHeadersTimeout = 300ms;
  limits.KeepAliveTimeout = 400ms;
  limits.MinRequestBodyDataRate = {240, 300ms};
  limits.MinResponseDataRate = {16e6, 300ms};
  return limits;
}

struct Fixture {
  explicit Fixture(ConnectionLimits limits = {})
      : Host(
            false,
            [this](ServiceHost& service, TestHost& test) {
              WithTestRoutes(State)(service, test);
              service.MountHub(&Hub);
            },
            IsTestValidationError, limits) {}
  TestRoutesState State;
  NegotiatingHub Hub;
  TestHost Host;
};

enum class Pattern { OneWrite, TwoWrites, OneMillisecondApart, FiftyMillisecondsApart, ByteByByte };

void SendAs(Connection& connection, const std::string& request, Pattern pattern) {
  auto headEnd = request.find("\r\n\r\n") + 4;
  std::string_view text = request;
  auto head = text.substr(0, headEnd);
  auto body = text.substr(headEnd);
  switch (pattern) {
    case Pattern::OneWrite: connection.Write(text); return;
    case Pattern::TwoWrites:
      connection.Write(head);
      connection.Write(body);
      return;
    case Pattern::OneMillisecondApart:
    case Pattern::FiftyMillisecondsApart:
      connection.Write(head);
      std::this_thread::sleep_for(pattern == Pattern::OneMillisecondApart ? 1ms : 50ms);
      connection.Write(body);
      return;
    case Pattern::ByteByByte:
      for (std::size_t i = 0; i < text.size(); ++i) connection.Write(text.substr(i, 1));
      return;
  }
}

struct Exchange {
  const char* Name;
  std::string Request;
  std::string AnswerBody;
};

std::vector<Exchange> OneOfEachRouteKind() {
  return {
      {"JSON body",
       Request("POST", "/api/kt450/calibrate", {"Content-Type: application/json"},
               R"({"altitude":3})"),
       R"("altitude 3")"},
      {"raw body", Request("POST", "/api/kt450/recover/x", {}, "abc"), R"("x:abc")"},
      {"hub negotiate", Request("POST", "/kt-450/negotiate?negotiateVersion=1", {}, "{}"),
       "negotiated"},
  };
}

TEST(Connections, EveryWritePatternIsAnsweredOnNewAndKeptAliveConnections) {
  Fixture fixture;
  struct Way {
    Pattern How;
    const char* Name;
    int Times;
  };
  for (auto [how, name, times] :
       std::vector<Way>{{Pattern::OneWrite, "one write", 50},
                        {Pattern::TwoWrites, "two writes", 50},
                        {Pattern::OneMillisecondApart, "1 ms apart", 20},
                        {Pattern::FiftyMillisecondsApart, "50 ms apart", 3},
                        {Pattern::ByteByByte, "byte by byte", 10}}) {
    for (const auto& exchange : OneOfEachRouteKind()) {
      SCOPED_TRACE(std::string(name) + ", " + exchange.Name);
      Connection kept(fixture.Host.Port());
      for (int i = 0; i < times; ++i) {
        Connection fresh(fixture.Host.Port());
        SendAs(fresh, exchange.Request, how);
        HttpAnswer answer = fresh.Read(5s);
        ASSERT_EQ(answer.Status, 200) << "attempt " << i;
        ASSERT_EQ(answer.Body, exchange.AnswerBody);
        SendAs(kept, exchange.Request, how);
        ASSERT_EQ(kept.Read(5s).Body, exchange.AnswerBody) << "kept alive, attempt " << i;
      }
    }
  }
}

TEST(Connections, LargeRequestsInOneWriteAreAnswered) {
  Fixture fixture;
  std::string padded = R"({"altitude":5,"pad":")" + std::string(2000, 'p') + "\"}";
  std::string upload(64 * 1024, 'r');
  std::vector<Exchange> cases = {
      {"JSON body over 512 bytes",
       Request("POST", "/api/kt450/calibrate", {"Content-Type: application/json"}, padded),
       R"("altitude 5")"},
      {"64 KB raw body", Request("POST", "/api/kt450/recover/x", {}, upload),
       "\"x:" + upload + "\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    for (int i = 0; i < 10; ++i) ASSERT_EQ(fixture.Host.Send(c.Request).Body, c.AnswerBody);
  }
}

TEST(Connections, AHundredPipelinedRequestsAreAnsweredInOrder) {
  Fixture fixture;
  Connection connection(fixture.Host.Port());
  std::string all;
  for (int n = 0; n < 100; ++n) all += Request("GET", "/api/kt450/hold?n=" + std::to_string(n));
  connection.Write(all);
  for (int n = 0; n < 100; ++n)
    ASSERT_EQ(connection.Read(5s).Body, "\"" + std::to_string(n) + "\"");
}

// The abort token of a request that waits on the interlock fires however the
// client leaves: the held permit is given back only by that, so the next
// request is answered only if it fired.
TEST(Connections, AClientThatLeavesDuringALongRequestCancelsItsAbortToken) {
  const std::string holding = Request("GET", "/api/kt450/hold?n=1&wait=1");
  struct Case {
    const char* Name;
    std::string Sent;
    bool LeavesAtOnce;  // before the request first waits
    bool ClosesWhole;   // else it shuts down its sending side and reads on
  };
  std::vector<Case> cases = {
      {"shuts down its sending side while the request waits", holding, false, false},
      {"closes its socket while the request waits", holding, false, true},
      {"shuts down its sending side with the request", holding, true, false},
      {"closes its socket right after the request", holding, true, true},
      {"leaves after a body the route never reads",
       Request("GET", "/api/kt450/hold?n=1&wait=1", {}, std::string(3000, 'b')), false, false},
      {"leaves after pipelining its next request", holding + Request("GET", "/api/kt450/hold?n=9"),
       false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Fixture fixture;
    auto leaving = std::make_unique<Connection>(fixture.Host.Port());
    leaving->Write(c.Sent);
    if (!c.LeavesAtOnce) {
      ASSERT_TRUE(fixture.State.HoldEntered.WaitFor());
    }
    if (c.ClosesWhole) {
      leaving.reset();
    } else {
      leaving->ShutdownWrite();
    }
    if (leaving) {
      HttpAnswer answer = leaving->Read(5s);
      EXPECT_EQ(answer.Status, 499);
      EXPECT_TRUE(leaving->ClosedByPeer(5s));
    }
    Connection next(fixture.Host.Port());
    next.Write(Request("GET", "/api/kt450/hold?n=2"));
    EXPECT_EQ(next.Read(5s).Body, R"("2")");
  }
}

// Writes `line` every 50 ms until the service closes the connection; the
// time it took, or none when it stayed open for `bound`.
std::optional<Clock::duration> TrickleUntilClosed(Connection& connection, std::string_view line,
                                                  std::chrono::milliseconds bound) {
  auto start = Clock::now();
  while (Clock::now() - start < bound) {
    try {
      if (!line.empty()) connection.Write(line);
    } catch (const std::runtime_error&) {
      return Clock::now() - start;
    }
    if (connection.ClosedByPeer(50ms)) return Clock::now() - start;
  }
  return std::nullopt;
}

TEST(Connections, AStalledOrTrickledHeadAndAnIdleConnectionAreClosedInTime) {
  Fixture fixture(ShortLimits());
  struct Case {
    const char* Name;
    std::string First;
    std::string Trickle;
    std::chrono::milliseconds AtLeast;
  };
  std::vector<Case> cases = {
      {"stalled head", "GET /api/kt450/hold?n=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n", "", 250ms},
      {"head trickled line by line", "GET /api/kt450/hold?n=1 HTTP/1.1\r\n", "X-Slow: 1\r\n",
       250ms},
      {"idle new connection", "", "", 350ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Connection connection(fixture.Host.Port());
    auto start = Clock::now();
    if (!c.First.empty()) connection.Write(c.First);
    auto closedAfter = TrickleUntilClosed(connection, c.Trickle, 5s);
    ASSERT_TRUE(closedAfter.has_value());
    EXPECT_GE(Clock::now() - start, c.AtLeast);
  }
  // Kept alive after an answer, the connection may idle only so long.
  Connection kept(fixture.Host.Port());
  kept.Write(Request("GET", "/api/kt450/hold?n=1"));
  ASSERT_EQ(kept.Read().Status, 200);
  auto answered = Clock::now();
  EXPECT_TRUE(kept.ClosedByPeer(5s));
  EXPECT_GE(Clock::now() - answered, 350ms);
}

TEST(Connections, AStalledBodyFails408ReleasesThePermitAndClosesTheConnection) {
  Fixture fixture(ShortLimits());
  auto& limiter = fixture.Host.Host().Limiter("default");
  const std::string slow = "Reading the request body timed out due to data arriving too slowly.";
  struct Case {
    const char* Name;
    std::string Head;
    bool Queued;  // under the limiter, so that a request waits behind it
    int Status;
    std::string Body;
  };
  std::vector<Case> cases = {
      {"JSON body: the status",
       "POST /api/kt450/calibrate HTTP/1.1\r\nHost: 127.0.0.1\r\n"
       "Content-Type: application/json\r\nContent-Length: 100\r\n\r\n",
       true, 408, ""},
      {"raw body: the error handler",
       "POST /api/kt450/recover/x HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n", true,
       500, "\"" + slow + "\""},
      {"hub negotiate",
       "POST /kt-450/negotiate HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n", false,
       408, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Connection stalled(fixture.Host.Port());
    auto start = Clock::now();
    stalled.Write(c.Head + R"({"altitu)");
    std::unique_ptr<Connection> waiting;
    if (c.Queued) {
      waiting = std::make_unique<Connection>(fixture.Host.Port());
      waiting->Write(Request("GET", "/api/kt450/hold?n=7"));
      ASSERT_TRUE(fixture.Host.WaitUntil([&] { return limiter.QueuedCount() == 1; }));
    }
    HttpAnswer answer = stalled.Read(5s);
    EXPECT_GE(Clock::now() - start, 250ms);
    EXPECT_EQ(answer.Status, c.Status);
    EXPECT_EQ(answer.Body, c.Body);
    EXPECT_TRUE(stalled.ClosedByPeer(5s));
    if (waiting) {
      EXPECT_EQ(waiting->Read(5s).Body, R"("7")");
    }
  }
}

TEST(Connections, ABodyFasterThanTheLeastRateMayOutlastTheGracePeriod) {
  Fixture fixture(ShortLimits());
  std::string body = R"({"altitude":9,"pad":")" + std::string(2000, 'p') + "\"}";
  std::string request =
      Request("POST", "/api/kt450/calibrate", {"Content-Type: application/json"}, body);
  Connection connection(fixture.Host.Port());
  auto headEnd = request.find("\r\n\r\n") + 4;
  connection.Write(request.substr(0, headEnd));
  // About 5,000 bytes/s for 400 ms: past the grace period, above the rate.
  for (std::size_t at = headEnd; at < request.size(); at += 100) {
    std::this_thread::sleep_for(20ms);
    connection.Write(request.substr(at, 100));
  }
  EXPECT_EQ(connection.Read(5s).Body, R"("altitude 9")");
}

TEST(Connections, AClientThatNeverReadsIsDroppedAndOthersAreServed) {
  Fixture fixture(ShortLimits());
  Connection sleeper(fixture.Host.Port());
  sleeper.ShrinkReceiveBuffer();
  // Its answer echoes 8 MB, more than the socket buffers hold.
  sleeper.Write(Request("POST", "/api/kt450/recover/x", {}, std::string(8 << 20, 'a')));
  Connection next(fixture.Host.Port());
  next.Write(Request("GET", "/api/kt450/hold?n=2"));
  EXPECT_EQ(next.Read(10s).Body, R"("2")");
}

TEST(Connections, AnAnswerTheClientDoesNotReadHoldsUpNoOtherRequest) {
  // The platform's least answer rate: the unread answer is not dropped
  // while the test runs.
  Fixture fixture;
  Connection sleeper(fixture.Host.Port());
  sleeper.ShrinkReceiveBuffer();
  // Its answer echoes 8 MB, more than the socket buffers hold.
  sleeper.Write(Request("POST", "/api/kt450/recover/x", {}, std::string(8 << 20, 'a')));
  ASSERT_TRUE(fixture.Host.WaitUntil([&] { return fixture.State.HandlerCalls == 1; }));
  Connection next(fixture.Host.Port());
  next.Write(Request("GET", "/api/kt450/hold?n=2"));
  EXPECT_EQ(next.Read(3s).Body, R"("2")");
}

// Writes `size` bytes of `fill` a megabyte at a time.
void WriteFilled(Connection& connection, std::size_t size, char fill = 'b') {
  const std::string piece(1 << 20, fill);
  for (std::size_t left = size; left > 0; left -= std::min(left, piece.size()))
    connection.Write(std::string_view(piece).substr(0, std::min(left, piece.size())));
}

struct EarlyAnswer {
  const char* Name;
  std::string Method;
  std::string Target;
  std::vector<std::string> Headers;
  int Status;
  std::string Body;
};

// Requests that are answered before anything reads their body.
std::vector<EarlyAnswer> EarlyAnswers() {
  return {
      {"raw body route without a session",
       "POST",
       "/api/kt450/updateFirmware",
       {},
       400,
       R"("No scope exist")"},
      {"JSON route, other media type",
       "POST",
       "/api/kt450/calibrate",
       {"Content-Type: text/plain"},
       415,
       ""},
      {"no route", "POST", "/api/kt450/nowhere", {}, 404, ""},
      {"other method", "PUT", "/api/kt450/calibrate", {}, 405, ""},
      {"second Host", "POST", "/api/kt450/calibrate", {"Host: 127.0.0.1"}, 400, ""},
      {"foreign Origin",
       "POST",
       "/api/kt450/calibrate",
       {"Origin: http://attacker.example"},
       403,
       ""},
      {"the error handler's answer",
       "GET",
       "/api/kt450/fail?kind=connection",
       {},
       500,
       R"("No interlock is connected")"},
  };
}

TEST(Connections, AnEarlyAnswerDiscardsTheUnreadBodyAndServesTheNextRequest) {
  Fixture fixture;
  const std::string body(3'000'000, 'u');
  for (const auto& c : EarlyAnswers()) {
    for (auto [how, name] : std::vector<std::pair<Pattern, const char*>>{
             {Pattern::OneWrite, "one write"},
             {Pattern::TwoWrites, "two writes"},
             {Pattern::FiftyMillisecondsApart, "50 ms apart"}}) {
      SCOPED_TRACE(std::string(c.Name) + ", " + name);
      Connection connection(fixture.Host.Port());
      // The whole body is sent before the answer is read, as most clients do.
      SendAs(connection, Request(c.Method, c.Target, c.Headers, body), how);
      HttpAnswer answer = connection.Read(5s);
      EXPECT_EQ(answer.Status, c.Status);
      EXPECT_EQ(answer.Body, c.Body);
      EXPECT_EQ(answer.Header("Connection"), std::nullopt);
      connection.Write(Request("GET", "/api/kt450/hold?n=5"));
      EXPECT_EQ(connection.Read(5s).Body, R"("5")");
    }
  }
  // A small body pipelined with the next request, in one write.
  Connection pipelined(fixture.Host.Port());
  pipelined.Write(Request("POST", "/api/kt450/updateFirmware", {}, "tiny") +
                  Request("GET", "/api/kt450/hold?n=6"));
  EXPECT_EQ(pipelined.Read(5s).Status, 400);
  EXPECT_EQ(pipelined.Read(5s).Body, R"("6")");
}

TEST(Connections, AnAnswerThatEndsTheConnectionReachesAClientStillSendingItsBody) {
  ConnectionLimits limits;
  limits.RequestBodyDrainTimeout = 300ms;
  Fixture fixture(limits);
  const std::string over = "Content-Length: 40000000";
  struct Case {
    const char* Name;
    std::string Head;
    std::function<void(Connection&)> SendBody;
    int Status;
    std::string Body;
    // Else the end is known only once the body has gone past the limit.
    bool AnswerSaysClose = true;
  };
  auto head = [](std::string_view target, std::vector<std::string> headers) {
    std::string text = "POST " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto& h : headers) text += h + "\r\n";
    return text + "\r\n";
  };
  std::vector<Case> cases = {
      {"announced over the limit, not read", head("/api/kt450/updateFirmware", {over}),
       [](Connection& c) { WriteFilled(c, 40'000'000); }, 400, R"("No scope exist")"},
      {"announced over the limit, refused 413",
       head("/api/kt450/calibrate", {"Content-Type: application/json", over}),
       [](Connection& c) { WriteFilled(c, 40'000'000); }, 413, ""},
      {"chunked past the limit", head("/api/kt450/updateFirmware", {"Transfer-Encoding: chunked"}),
       [](Connection& c) {
         for (int i = 0; i < 31; ++i) {
           c.Write("100000\r\n");
           WriteFilled(c, 1 << 20);
           c.Write("\r\n");
         }
         c.Write("0\r\n\r\n");
       },
       400, R"("No scope exist")", false},
      {"waiting for a 100 Continue",
       head("/api/kt450/updateFirmware", {"Expect: 100-continue", "Content-Length: 3000000"}),
       [](Connection&) {}, 400, R"("No scope exist")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Connection connection(fixture.Host.Port());
    connection.Write(c.Head);
    c.SendBody(connection);
    HttpAnswer answer = connection.Read(5s);
    EXPECT_EQ(answer.Status, c.Status);
    EXPECT_EQ(answer.Body, c.Body);
    EXPECT_EQ(answer.Header("Connection") == "close", c.AnswerSaysClose);
    EXPECT_TRUE(connection.ClosedByPeer(5s));
    connection.ShutdownWrite();
    EXPECT_FALSE(connection.WasReset());
  }
  // A body too slow to be discarded in time: the answer has gone first, and
  // what the client still sends reaches a socket that reads it.
  Connection slow(fixture.Host.Port());
  slow.Write(head("/api/kt450/updateFirmware", {"Content-Length: 3000"}) + "a few bytes");
  HttpAnswer answer = slow.Read(5s);
  EXPECT_EQ(answer.Status, 400);
  EXPECT_EQ(answer.Header("Connection"), std::nullopt);
  auto answered = Clock::now();
  EXPECT_TRUE(slow.ClosedByPeer(5s));
  EXPECT_GE(Clock::now() - answered, 250ms);
  slow.Write(std::string(3000 - 11, 'b'));
  slow.ShutdownWrite();
  EXPECT_TRUE(slow.ClosedByPeer(5s));
  EXPECT_FALSE(slow.WasReset());
}

TEST(Connections, ATransferCodingThatDoesNotEndInChunkedIsRefusedAndTheConnectionClosed) {
  Fixture fixture;
  // What follows the head would be the next request if the head were taken
  // as having no body.
  const std::string smuggled = Request("GET", "/api/kt450/hold?n=66");
  for (std::string codings :
       {"gzip", "identity", "chunked, identity", "chunked\r\nContent-Length: 0",
        "gzip\r\nTransfer-Encoding: identity", ""}) {
    SCOPED_TRACE(codings);
    Connection connection(fixture.Host.Port());
    connection.Write(
        "POST /api/kt450/deleteLog HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: " + codings +
        "\r\n\r\n" + smuggled);
    HttpAnswer answer = connection.Read(5s);
    EXPECT_EQ(answer.Status, 400);
    EXPECT_EQ(answer.Body, "");
    EXPECT_EQ(answer.Header("Connection"), "close");
    EXPECT_TRUE(connection.ClosedByPeer(5s));
  }
  // Chunked last: the body is framed, and what follows it is the next request.
  Connection connection(fixture.Host.Port());
  connection.Write(
      "POST /api/kt450/deleteLog HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: gzip, "
      "chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n" +
      Request("GET", "/api/kt450/hold?n=67"));
  EXPECT_EQ(connection.Read(5s).Status, 200);
  EXPECT_EQ(connection.Read(5s).Body, R"("67")");
  EXPECT_EQ(fixture.Host.OnServiceThread([&] { return fixture.State.Arrivals; }),
            std::vector<int>{67});
}

std::string Chunked(std::string_view target, std::vector<std::string> headers,
                    std::string_view trailer) {
  std::string text = "POST " + std::string(target) +
                     " HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n";
  for (const auto& h : headers) text += h + "\r\n";
  text += "\r\ne\r\n{\"altitude\":1}\r\n0\r\n";
  text += trailer;
  return text + "\r\n";
}

TEST(Connections, TrailersCountAgainstTheHeadLimitAndNoneEndsTheService) {
  Fixture fixture;
  const std::string json = "Content-Type: application/json";
  const std::string huge = "X-T: " + std::string(70'000, 't') + "\r\n";
  const std::string half = "X-T: " + std::string(20'000, 't') + "\r\n";
  const std::string halfHeader = "X-H: " + std::string(20'000, 'h');
  struct Case {
    const char* Name;
    std::string Raw;
    int Status;
  };
  std::vector<Case> cases = {
      {"trailer field over 64 KB, JSON route", Chunked("/api/kt450/calibrate", {json}, huge), 400},
      {"trailer field over 64 KB, raw route", Chunked("/api/kt450/recover/x", {}, huge), 500},
      {"trailer field over 64 KB, hub negotiate", Chunked("/kt-450/negotiate", {}, huge), 400},
      {"head and trailers over 32 KB together",
       Chunked("/api/kt450/calibrate", {json, halfHeader}, half), 400},
      {"small trailer", Chunked("/api/kt450/calibrate", {json}, "X-T: small\r\n"), 200},
      {"trailer field over 64 KB sent byte by byte", "", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Connection connection(fixture.Host.Port());
    // The service answers as soon as the limit is passed and closes the
    // connection: the rest of the request may find it closed.
    try {
      if (c.Raw.empty()) {
        std::string raw = Chunked("/api/kt450/calibrate", {json}, huge);
        for (std::size_t at = 0; at < raw.size(); at += 7)
          connection.Write(std::string_view(raw).substr(at, 7));
      } else {
        connection.Write(c.Raw);
      }
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(connection.Read(5s).Status, c.Status);
  }
  EXPECT_EQ(fixture.Host.Send(Request("GET", "/api/kt450/hold?n=3")).Body, R"("3")");
}

// Each request passes the default limits; the host's options shorten them.
TEST(Connections, TheHostsOptionsSetItsSizeLimits) {
  ConnectionLimits limits;
  limits.MaxRequestBodySize = 100;
  limits.MaxRequestHeadersTotalSize = 1024;
  limits.MaxHubRequestBodySize = 10;
  Fixture fixture(limits);
  const std::string json = "Content-Type: application/json";
  const std::string padded = R"({"altitude":3})" + std::string(87, ' ');
  struct Case {
    const char* Name;
    std::string Raw;
    int Status;
  };
  std::vector<Case> cases = {
      {"a body at the limit",
       Request("POST", "/api/kt450/calibrate", {json}, padded.substr(0, 100)), 200},
      {"a body over the limit", Request("POST", "/api/kt450/calibrate", {json}, padded), 413},
      {"a chunked body over the limit",
       "POST /api/kt450/calibrate HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n" +
           json + "\r\n\r\n65\r\n" + padded + "\r\n0\r\n\r\n",
       413},
      {"a head over the limit",
       Request("GET", "/api/kt450/hold?n=1", {"X-H: " + std::string(1024, 'h')}), 400},
      {"a negotiate body over the limit",
       Request("POST", "/kt-450/negotiate?negotiateVersion=1", {}, std::string(11, ' ')), 413},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Connection connection(fixture.Host.Port());
    connection.Write(c.Raw);
    EXPECT_EQ(connection.Read(5s).Status, c.Status);
  }
}

TEST(Connections, NegotiateTakesNoBodyBeyondAFewKilobytes) {
  Fixture fixture;
  struct Case {
    const char* Name;
    std::string Raw;
  };
  std::string chunk = std::string(8192, '{');
  std::vector<Case> cases = {
      {"announced length",
       Request("POST", "/kt-450/negotiate?negotiateVersion=1", {}, std::string(30'000, '{'))},
      {"chunked",
       "POST /kt-450/negotiate HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n2000\r\n" +
           chunk + "\r\n0\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Connection connection(fixture.Host.Port());
    connection.Write(c.Raw);
    EXPECT_EQ(connection.Read(5s).Status, 413);
  }
}

}  // namespace
}  // namespace kt450::service::testing
