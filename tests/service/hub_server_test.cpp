// The hub over real loopback sockets: negotiate, the WebSocket with and
// without a negotiated id, the handshake, invocations, sending to every
// client, keep-alive, time-outs, limits and closing.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <memory>
#include <string>
#include <vector>

#include "service/app/kt450_hub.hpp"
#include "tests/service/hub_support/hub_test_client.hpp"
#include "tests/service/hub_support/hub_test_listener.hpp"

namespace kt450::service {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using hub_testing::HttpAnswer;
using hub_testing::RunWithin;
using hub_testing::SendHttp;
using hub_testing::TestHubSocket;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using asio::awaitable;

// Keeps the hub's log lines and lets a test wait for one.
class RecordingLogger : public ILogger {
 public:
  explicit RecordingLogger(asio::any_io_executor executor) : signal_(std::move(executor)) {}

  std::string_view Name() const override { return "kt450::service::KT450Hub"; }
  bool IsEnabled(LogLevel) const override { return true; }
  void Write(LogLevel, int, std::string_view messageTemplate, std::span<const std::string>,
             const std::exception*) override {
    templates_.emplace_back(messageTemplate);
    signal_.cancel();
  }

  std::size_t Count(std::string_view messageTemplate) const {
    return static_cast<std::size_t>(
        std::count(templates_.begin(), templates_.end(), messageTemplate));
  }

  // Returns once `count` lines of `messageTemplate` have been written.
  awaitable<void> WaitFor(std::string_view messageTemplate, std::size_t count = 1) {
    while (static_cast<std::size_t>(
               std::count(templates_.begin(), templates_.end(), messageTemplate)) < count) {
      signal_.expires_at(Clock::time_point::max());
      co_await signal_.async_wait(asio::as_tuple(asio::use_awaitable));
    }
  }

 private:
  asio::steady_timer signal_;
  std::vector<std::string> templates_;
};

// A WebSocket upgrade of the hub's path without a negotiated id, as the
// host hands it over.
http::request<http::string_body> UpgradeRequest() {
  http::request<http::string_body> upgrade{http::verb::get, "/kt-450", 11};
  upgrade.set(http::field::host, "127.0.0.1");
  upgrade.set(http::field::upgrade, "websocket");
  upgrade.set(http::field::connection, "Upgrade");
  upgrade.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
  upgrade.set(http::field::sec_websocket_version, "13");
  return upgrade;
}

class HubServerTest : public ::testing::Test {
 protected:
  void Start(HubServerOptions options = {}) {
    logger_ = std::make_shared<RecordingLogger>(context_.get_executor());
    hub_ = std::make_unique<KT450Hub>(nullptr, logger_, nullptr, context_.get_executor(), options);
    listener_ = std::make_unique<hub_testing::HubTestListener>(context_, *hub_,
                                                               std::string(KT450Hub::Path));
  }

  void Run(std::function<awaitable<void>()> test, std::chrono::milliseconds bound = 10s) {
    RunWithin(context_, std::move(test), bound);
  }

  unsigned short Port() const { return listener_->Port(); }
  std::unique_ptr<TestHubSocket> Socket() {
    return std::make_unique<TestHubSocket>(context_.get_executor());
  }

  // A WebSocket that has completed the handshake, negotiated or not.
  awaitable<std::unique_ptr<TestHubSocket>> OpenClient(std::string target = "/kt-450") {
    auto socket = Socket();
    const unsigned status = co_await socket->Open(Port(), target);
    if (status != 101) throw std::runtime_error("upgrade refused with " + std::to_string(status));
    co_await socket->Handshake();
    co_return socket;
  }

  awaitable<boost::json::object> Negotiate(std::string query) {
    const HttpAnswer answer =
        co_await SendHttp(Port(), http::verb::post, "/kt-450/negotiate" + query);
    if (answer.status != 200) throw std::runtime_error("negotiate answered " + answer.body);
    co_return boost::json::parse(answer.body).as_object();
  }

  awaitable<void> Pause(std::chrono::milliseconds duration) {
    asio::steady_timer timer(context_, duration);
    co_await timer.async_wait(asio::use_awaitable);
  }

  asio::io_context context_;
  std::shared_ptr<RecordingLogger> logger_;
  std::unique_ptr<KT450Hub> hub_;
  std::unique_ptr<hub_testing::HubTestListener> listener_;
};

std::string Invocation(std::string_view id, std::string_view arguments,
                       std::string_view target = "MessageToClient") {
  std::string out = R"({"type":1,)";
  if (!id.empty()) out += R"("invocationId":")" + std::string(id) + R"(",)";
  return out + R"("target":")" + std::string(target) + R"(","arguments":)" +
         std::string(arguments) + "}\x1e";
}

const std::string Greeting = R"(["Greeting","text",42,"2024-05-06T07:08:09.500Z"])";
const std::string GreetingRelayed =
    R"({"type":1,"target":"Greeting","arguments":["text",42,"2024-05-06T07:08:09.5Z"]})";

// The caller relays the greeting: the other client receives it as its next
// message, the caller receives it and then its completion.
awaitable<void> GreetAndExpectRelay(TestHubSocket& caller, TestHubSocket& other) {
  co_await caller.Write(Invocation("g", Greeting));
  EXPECT_EQ(co_await caller.Next(), GreetingRelayed);
  EXPECT_EQ(co_await caller.Next(), R"({"type":3,"invocationId":"g"})");
  EXPECT_EQ(co_await other.Next(), GreetingRelayed);
}

TEST_F(HubServerTest, NegotiateOffersWebSocketsWithAnIdAndFromVersionOneAToken) {
  Start();
  Run([&]() -> awaitable<void> {
    struct Case {
      std::string query;
      int version;
    };
    for (const Case& c : std::vector<Case>{{"", 0},
                                           {"?negotiateVersion=0", 0},
                                           {"?negotiateVersion=1", 1},
                                           {"?negotiateVersion=9", 1}}) {
      const HttpAnswer answer =
          co_await SendHttp(Port(), http::verb::post, "/kt-450/negotiate" + c.query);
      EXPECT_EQ(answer.status, 200u) << c.query;
      EXPECT_EQ(answer.contentType, "application/json") << c.query;
      const auto body = boost::json::parse(answer.body).as_object();
      EXPECT_EQ(body.at("negotiateVersion").as_int64(), c.version) << c.query;
      const std::string id(body.at("connectionId").as_string());
      EXPECT_EQ(id.size(), 22u) << c.query;
      EXPECT_EQ(body.contains("connectionToken"), c.version >= 1) << c.query;
      if (c.version >= 1) {
        EXPECT_NE(body.at("connectionToken").as_string(), id) << c.query;
      }
      EXPECT_EQ(boost::json::serialize(body.at("availableTransports")),
                R"([{"transport":"WebSockets","transferFormats":["Text","Binary"]}])");
    }
    const HttpAnswer refused =
        co_await SendHttp(Port(), http::verb::post, "/kt-450/negotiate?negotiateVersion=-1");
    EXPECT_EQ(refused.status, 200u);
    EXPECT_EQ(
        refused.body,
        R"({"error":"The client requested version '-1', but the server does not support this version."})");
  });
}

TEST_F(HubServerTest, PlainRequestsOtherThanNegotiateAreRefused) {
  Start();
  Run([&]() -> awaitable<void> {
    const HttpAnswer get = co_await SendHttp(Port(), http::verb::get, "/kt-450/negotiate");
    EXPECT_EQ(get.status, 405u);
    EXPECT_EQ(get.allow, "POST");
    EXPECT_EQ((co_await SendHttp(Port(), http::verb::get, "/kt-450")).status, 400u);
    EXPECT_EQ((co_await SendHttp(Port(), http::verb::post, "/kt-450/other")).status, 404u);
  });
}

TEST_F(HubServerTest, AWebSocketClaimsItsNegotiatedIdOnceAndAnUnknownIdIsNotFound) {
  Start();
  Run([&]() -> awaitable<void> {
    std::size_t closed = 0;
    for (const std::string query : {"?negotiateVersion=1", ""}) {
      const auto negotiated = co_await Negotiate(query);
      const std::string id(negotiated.contains("connectionToken")
                               ? negotiated.at("connectionToken").as_string()
                               : negotiated.at("connectionId").as_string());
      auto first = co_await OpenClient("/kt-450?id=" + id);

      auto second = Socket();
      EXPECT_EQ(co_await second->Open(Port(), "/kt-450?id=" + id), 409u) << query;

      co_await first->Write(R"({"type":7})"
                            "\x1e");
      co_await first->UntilClosed();
      // The end of the first connection releases the id for good.
      co_await logger_->WaitFor("Hub connection {ConnectionId} closed", ++closed);
      auto again = Socket();
      EXPECT_EQ(co_await again->Open(Port(), "/kt-450?id=" + id), 404u) << query;
    }
    auto unknown = Socket();
    EXPECT_EQ(co_await unknown->Open(Port(), "/kt-450?id=nobody"), 404u);
    auto otherPath = Socket();
    EXPECT_EQ(co_await otherPath->Open(Port(), "/kt-450/negotiate"), 404u);
  });
}

TEST_F(HubServerTest, ANegotiatedIdThatNoWebSocketClaimsExpires) {
  HubServerOptions options;
  options.Limits.NegotiationTimeout = 50ms;
  Start(options);
  Run([&]() -> awaitable<void> {
    const auto started = Clock::now();
    const auto negotiated = co_await Negotiate("?negotiateVersion=1");
    co_await logger_->WaitFor("Negotiated hub connection {ConnectionId} expired unused");
    EXPECT_GE(Clock::now() - started, 50ms);
    auto late = Socket();
    EXPECT_EQ(
        co_await late->Open(
            Port(), "/kt-450?id=" + std::string(negotiated.at("connectionToken").as_string())),
        404u);
  });
}

TEST_F(HubServerTest, PendingNegotiationsAreCappedAndTheOldestIsDroppedFirst) {
  HubServerOptions options;
  options.Limits.MaxPendingNegotiations = 3;
  Start(options);
  Run([&]() -> awaitable<void> {
    std::vector<std::string> ids;
    const auto negotiate = [&]() -> awaitable<void> {
      const auto negotiated = co_await Negotiate("?negotiateVersion=1");
      ids.emplace_back(negotiated.at("connectionToken").as_string());
    };
    for (int i = 0; i < 5; ++i) co_await negotiate();
    const std::string dropped = "Negotiated hub connection {ConnectionId} dropped for a newer one";
    EXPECT_EQ(logger_->Count(dropped), 2u);
    for (int i = 0; i < 2; ++i) {
      auto late = Socket();
      EXPECT_EQ(co_await late->Open(Port(), "/kt-450?id=" + ids[i]), 404u) << i;
    }
    // A claimed negotiation makes room: the next one pushes nobody out.
    auto first = co_await OpenClient("/kt-450?id=" + ids[2]);
    co_await negotiate();
    EXPECT_EQ(logger_->Count(dropped), 2u);
    std::vector<std::unique_ptr<TestHubSocket>> clients;
    for (int i = 3; i < 6; ++i) clients.push_back(co_await OpenClient("/kt-450?id=" + ids[i]));
  });
}

TEST_F(HubServerTest, AFloodOfNegotiationsKeepsNoMoreThanTheCap) {
  Start();
  constexpr std::size_t flood = 3000;
  for (std::size_t i = 0; i < flood; ++i) {
    http::request<http::string_body> negotiate{http::verb::post,
                                               "/kt-450/negotiate?negotiateVersion=1", 11};
    hub_->HandleHttp(std::move(negotiate));
  }
  EXPECT_EQ(logger_->Count("Negotiated hub connection {ConnectionId} dropped for a newer one"),
            flood - HubServerOptions{}.Limits.MaxPendingNegotiations);
}

// Stop closes the connections it finds; a WebSocket handed over just before
// it starts its connection only afterwards, and must be closed all the same.
TEST_F(HubServerTest, AWebSocketHandedOverJustBeforeTheStopIsClosed) {
  Start();
  asio::ip::tcp::acceptor acceptor(context_, {asio::ip::address_v4::loopback(), 0});
  asio::ip::tcp::socket client(context_);
  client.connect(acceptor.local_endpoint());
  hub_->Accept(boost::beast::tcp_stream(acceptor.accept()), UpgradeRequest());
  hub_->Stop();
  Run(
      [&]() -> awaitable<void> {
        std::array<char, 512> received{};
        const auto [ec, size] = co_await client.async_read_some(
            asio::buffer(received), asio::as_tuple(asio::use_awaitable));
        EXPECT_EQ(ec, asio::error::eof) << std::string(received.data(), size);
      },
      5s);
}

struct HandshakeCase {
  const char* name;
  std::vector<std::string> frames;
  std::string answer;
  bool accepted;
};

class HubHandshake : public HubServerTest, public ::testing::WithParamInterface<HandshakeCase> {};

TEST_P(HubHandshake, IsAnsweredAndARefusedOneCloses) {
  Start();
  Run([&]() -> awaitable<void> {
    auto socket = Socket();
    EXPECT_EQ(co_await socket->Open(Port(), "/kt-450"), 101u);
    for (const std::string& frame : GetParam().frames) co_await socket->Write(frame);
    EXPECT_EQ(co_await socket->Next(), GetParam().answer);
    if (GetParam().accepted) {
      co_await socket->Write(Invocation("1", R"(["x",null,null,null])"));
      EXPECT_EQ(co_await socket->Next(), R"({"type":1,"target":"x","arguments":[null,null,null]})");
      EXPECT_EQ(co_await socket->Next(), R"({"type":3,"invocationId":"1"})");
    } else {
      EXPECT_TRUE((co_await socket->UntilClosed()).empty());
      EXPECT_EQ(socket->ClosedBy(), websocket::error::closed);
    }
  });
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HubHandshake,
    ::testing::Values(
        HandshakeCase{"Version1", {"{\"protocol\":\"json\",\"version\":1}\x1e"}, "{}", true},
        HandshakeCase{"Version2", {"{\"protocol\":\"json\",\"version\":2}\x1e"}, "{}", true},
        HandshakeCase{
            "SplitOverFrames", {"{\"protocol\":", "\"json\",\"version\":2}", "\x1e"}, "{}", true},
        HandshakeCase{
            "Version3",
            {"{\"protocol\":\"json\",\"version\":3}\x1e"},
            R"({"error":"The server does not support version 3 of the 'json' protocol."})",
            false},
        HandshakeCase{"MessagePack",
                      {"{\"protocol\":\"messagepack\",\"version\":1}\x1e"},
                      R"({"error":"Requested protocol 'messagepack' is not available."})",
                      false},
        HandshakeCase{"NotAHandshake",
                      {"{\"type\":6}\x1e"},
                      R"({"error":"An unexpected error occurred during connection handshake."})",
                      false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HubServerTest, MessageToClientReachesEveryClientTheCallerIncluded) {
  Start();
  Run([&]() -> awaitable<void> {
    auto caller = co_await OpenClient();
    const auto negotiated = co_await Negotiate("?negotiateVersion=1");
    const std::string target =
        "/kt-450?id=" + std::string(negotiated.at("connectionToken").as_string());
    auto other = co_await OpenClient(target);

    co_await GreetAndExpectRelay(*caller, *other);
  });
}

TEST_F(HubServerTest, AnInvocationWithoutAnIdIsCarriedOutWithoutACompletion) {
  Start();
  Run([&]() -> awaitable<void> {
    auto caller = co_await OpenClient();
    auto other = co_await OpenClient();
    co_await other->Write(Invocation("", R"(["SendMessageToClient",null,null,null])"));
    const std::string relayed =
        R"({"type":1,"target":"SendMessageToClient","arguments":[null,null,null]})";
    EXPECT_EQ(co_await other->Next(), relayed);
    EXPECT_EQ(co_await caller->Next(), relayed);
    co_await other->Write(Invocation("6", R"(["Last",null,null,null])"));
    EXPECT_EQ(co_await other->Next(), R"({"type":1,"target":"Last","arguments":[null,null,null]})");
    EXPECT_EQ(co_await other->Next(), R"({"type":3,"invocationId":"6"})");
  });
}

TEST_F(HubServerTest, InvocationsSplitAndJoinedAcrossFramesAreEachAnswered) {
  Start();
  Run([&]() -> awaitable<void> {
    auto client = co_await OpenClient();
    const std::string first = Invocation("1", R"(["A",null,null,null])");
    const std::string second = Invocation("2", R"(["B",null,null,null])");
    co_await client->Write(first.substr(0, 20));
    co_await client->Write(first.substr(20) + second +
                           R"({"type":6})"
                           "\x1e" +
                           Invocation("3", R"(["C",null,null,null])").substr(0, 5));
    co_await client->Write(Invocation("3", R"(["C",null,null,null])").substr(5));
    std::vector<std::string> records;
    for (int i = 0; i < 6; ++i) records.push_back(co_await client->Next());
    EXPECT_EQ(records,
              (std::vector<std::string>{R"({"type":1,"target":"A","arguments":[null,null,null]})",
                                        R"({"type":3,"invocationId":"1"})",
                                        R"({"type":1,"target":"B","arguments":[null,null,null]})",
                                        R"({"type":3,"invocationId":"2"})",
                                        R"({"type":1,"target":"C","arguments":[null,null,null]})",
                                        R"({"type":3,"invocationId":"3"})"}));
  });
}

TEST_F(HubServerTest, ACallTheHubCannotCarryOutFailsAndSendsNothing) {
  Start();
  Run([&]() -> awaitable<void> {
    auto caller = co_await OpenClient();
    auto other = co_await OpenClient();
    struct Case {
      std::string record;
      std::string answer;
    };
    const std::string badArguments =
        R"({"type":3,"invocationId":"9","error":"Failed to invoke 'MessageToClient' due to an error on the server."})";
    for (
        const Case& c : std::vector<Case>{
            {Invocation("9", R"(["Greeting","text","42",null])"), badArguments},
            {Invocation("9", R"(["Greeting","text",42])"), badArguments},
            {Invocation("9", R"(["Greeting","text",42,"06/05/2024"])"), badArguments},
            {R"({"type":1,"invocationId":"9","target":"MessageToClient","arguments":["G",null,null,null],"streamIds":["1"]})"
             "\x1e",
             badArguments},
            {Invocation("9", "[]", "Nope"),
             R"({"type":3,"invocationId":"9","error":"Failed to invoke 'Nope' because it does not exist."})"},
            {R"({"type":4,"invocationId":"9","target":"MessageToClient","arguments":["G",null,null,null]})"
             "\x1e",
             R"({"type":3,"invocationId":"9","error":"The client attempted to invoke the non-streaming 'MessageToClient' method with a streaming invocation."})"},
        }) {
      co_await caller->Write(c.record);
      EXPECT_EQ(co_await caller->Next(), c.answer) << c.record;
    }
    // Failing calls without an id are not answered at all.
    co_await caller->Write(Invocation("", R"(["Greeting","text","42",null])"));
    co_await caller->Write(Invocation("", "[]", "Nope"));
    // Messages of no concern to this hub are let pass.
    co_await caller->Write(R"({"type":5,"invocationId":"9"})"
                           "\x1e"
                           R"({"type":42})"
                           "\x1e");
    co_await GreetAndExpectRelay(*caller, *other);
  });
}

TEST_F(HubServerTest, SendAllReachesEveryClientThatCompletedItsHandshake) {
  Start();
  Run([&]() -> awaitable<void> {
    auto first = co_await OpenClient();
    auto second = co_await OpenClient();
    auto late = Socket();
    EXPECT_EQ(co_await late->Open(Port(), "/kt-450"), 101u);

    hub_->SendAll("SendMessageToClient", R"(["LoadingConfiguration",null,null,null])");
    const std::string step =
        R"({"type":1,"target":"SendMessageToClient","arguments":["LoadingConfiguration",null,null,null]})";
    EXPECT_EQ(co_await first->Next(), step);
    EXPECT_EQ(co_await second->Next(), step);

    co_await late->Handshake();
    hub_->SendAll("SendCalibrateStatus", R"([{"status":1},30])");
    const std::string status =
        R"({"type":1,"target":"SendCalibrateStatus","arguments":[{"status":1},30]})";
    EXPECT_EQ(co_await late->Next(), status);
    EXPECT_EQ(co_await first->Next(), status);
  });
}

// Sent faster than the clients read, the messages gather in each client's
// queue: every client still reads every one, in the order sent, and a
// caller's completion still follows what its call relayed.
TEST_F(HubServerTest, ABurstOfMessagesReachesEveryClientInOrder) {
  Start();
  Run([&]() -> awaitable<void> {
    std::vector<std::unique_ptr<TestHubSocket>> clients;
    for (int i = 0; i < 3; ++i) clients.push_back(co_await OpenClient());
    constexpr int count = 300;
    const auto step = [](int i) {
      return R"({"type":1,"target":"SendMessageToClient","arguments":["Step",null,)" +
             std::to_string(i) + ",null]}";
    };
    for (int i = 0; i < count; ++i) {
      hub_->SendAll("SendMessageToClient", R"(["Step",null,)" + std::to_string(i) + ",null]");
    }
    co_await clients[0]->Write(Invocation("g", Greeting));
    for (std::size_t c = 0; c < clients.size(); ++c) {
      SCOPED_TRACE("client " + std::to_string(c));
      for (int i = 0; i < count; ++i) {
        const std::string record = co_await clients[c]->Next();
        if (record == step(i)) continue;
        ADD_FAILURE() << "step " << i << " arrived out of order or altered";
        co_return;
      }
      EXPECT_EQ(co_await clients[c]->Next(), GreetingRelayed);
      if (c == 0) {
        EXPECT_EQ(co_await clients[c]->Next(), R"({"type":3,"invocationId":"g"})");
      }
    }
  });
}

TEST_F(HubServerTest, AnIdleConnectionIsPingedAfterTheKeepAliveInterval) {
  HubServerOptions options;
  options.Limits.KeepAliveInterval = 100ms;
  Start(options);
  Run([&]() -> awaitable<void> {
    // The interval runs from the moment the hub sends, before the client has
    // read what was sent: each time is taken before the hub sends.
    auto sent = Clock::now();
    auto client = co_await OpenClient();
    EXPECT_EQ(co_await client->Next(), R"({"type":6})");
    EXPECT_GE(Clock::now() - sent, 100ms);
    // Sending anything puts the next ping off again.
    sent = Clock::now();
    hub_->SendAll("Step", "[]");
    EXPECT_EQ(co_await client->Next(), R"({"type":1,"target":"Step","arguments":[]})");
    EXPECT_EQ(co_await client->Next(), R"({"type":6})");
    EXPECT_GE(Clock::now() - sent, 100ms);
  });
}

TEST_F(HubServerTest, ASilentClientIsClosedAndMayReconnect) {
  HubServerOptions options;
  options.Limits.KeepAliveInterval = 40ms;
  options.Limits.ClientTimeout = 200ms;
  Start(options);
  Run([&]() -> awaitable<void> {
    // The time-out runs from what the hub last received, before the client
    // has its answer: the time is taken before the client opens.
    const auto opened = Clock::now();
    auto silent = co_await OpenClient();
    auto talking = co_await OpenClient();

    // One client pings at a quarter of the time-out and outlives the silent one.
    bool silentClosed = false;
    std::vector<std::string> silentRecords;
    asio::co_spawn(
        context_,
        [&]() -> awaitable<void> {
          silentRecords = co_await silent->UntilClosed();
          silentClosed = true;
        },
        asio::detached);
    while (!silentClosed) {
      co_await talking->Write(R"({"type":6})"
                              "\x1e");
      co_await Pause(50ms);
    }
    EXPECT_GE(Clock::now() - opened, 200ms);
    if (silentRecords.empty()) {
      ADD_FAILURE() << "the silent client was closed without a close message";
      co_return;
    }
    EXPECT_EQ(
        silentRecords.back(),
        R"({"type":7,"error":"Server timeout elapsed without receiving a message from the client.","allowReconnect":true})");
    silentRecords.pop_back();
    for (const std::string& record : silentRecords) EXPECT_EQ(record, R"({"type":6})");
    EXPECT_EQ(silent->ClosedBy(), websocket::error::closed);

    co_await talking->Write(Invocation("1", R"(["Still",null,null,null])"));
    std::string record;
    do {
      record = co_await talking->Next();
    } while (record == R"({"type":6})");
    EXPECT_EQ(record, R"({"type":1,"target":"Still","arguments":[null,null,null]})");
  });
}

TEST_F(HubServerTest, AClientThatNeverHandshakesIsClosedAfterTheTimeOut) {
  HubServerOptions options;
  options.Limits.ClientTimeout = 100ms;
  Start(options);
  Run([&]() -> awaitable<void> {
    auto socket = Socket();
    const auto opened = Clock::now();
    EXPECT_EQ(co_await socket->Open(Port(), "/kt-450"), 101u);
    EXPECT_TRUE((co_await socket->UntilClosed()).empty());
    EXPECT_GE(Clock::now() - opened, 100ms);
    EXPECT_EQ(socket->ClosedBy(), websocket::error::closed);
  });
}

TEST_F(HubServerTest, AMessageOverTheSizeLimitClosesTheConnection) {
  HubServerOptions options;
  options.Limits.MaxMessageSize = 64;
  Start(options);
  Run([&]() -> awaitable<void> {
    auto client = co_await OpenClient();
    // Exactly at the limit is still a message.
    std::string padded = R"({"type":1,"invocationId":"1","target":"T","arguments":[]})";
    padded.insert(padded.size() - 1, 64 - padded.size(), ' ');
    EXPECT_EQ(padded.size(), 64u);
    co_await client->Write(padded + "\x1e");
    EXPECT_EQ(
        co_await client->Next(),
        R"({"type":3,"invocationId":"1","error":"Failed to invoke 'T' because it does not exist."})");

    co_await client->Write(std::string(40, ' '));
    co_await client->Write(std::string(25, ' '));
    const auto records = co_await client->UntilClosed();
    EXPECT_EQ(records,
              (std::vector<std::string>{
                  R"({"type":7,"error":"The maximum message size of 64B was exceeded."})"}));
    EXPECT_EQ(client->ClosedBy(), websocket::error::closed);
    EXPECT_EQ(client->CloseCode(), static_cast<unsigned>(websocket::close_code::too_big));
  });
}

TEST_F(HubServerTest, AnInvalidMessageOrTheClientsCloseMessageClosesTheConnection) {
  Start();
  Run([&]() -> awaitable<void> {
    auto invalid = co_await OpenClient();
    co_await invalid->Write(R"({"type":"1"})"
                            "\x1e");
    const auto records = co_await invalid->UntilClosed();
    EXPECT_EQ(records, (std::vector<std::string>{
                           R"({"type":7,"error":"Expected 'type' to be of type Integer."})"}));
    EXPECT_EQ(invalid->ClosedBy(), websocket::error::closed);

    auto leaving = co_await OpenClient();
    co_await leaving->Write(R"({"type":7})"
                            "\x1e" +
                            Invocation("1", Greeting));
    EXPECT_TRUE((co_await leaving->UntilClosed()).empty());
    EXPECT_EQ(leaving->ClosedBy(), websocket::error::closed);
    EXPECT_EQ(leaving->CloseCode(), static_cast<unsigned>(websocket::close_code::normal));
  });
}

// A client's text frame, masked with a zero key.
std::string MaskedTextFrame(std::string_view payload) {
  std::string frame = "\x81";
  if (payload.size() < 126) {
    frame += static_cast<char>(0x80 | payload.size());
  } else {
    frame += static_cast<char>(0x80 | 126);
    frame += static_cast<char>(payload.size() >> 8);
    frame += static_cast<char>(payload.size() & 0xFF);
  }
  frame += std::string(4, '\0');
  return frame + std::string(payload);
}

// Closing after an invalid message while the rest of a long one is still
// read: the WebSocket's reading fails on text that is not UTF-8 while the
// hub's own closing handshake waits for it to give up the stream, and each
// waits for the other. The close time-out must end both, and the connection
// with them, instead of leaving it to the end of the service. The frame
// comes whole at once, over a socket pair, as the connection fuzzer found it.
TEST_F(HubServerTest, AConnectionStuckInItsClosingHandshakeEndsAtTheCloseTimeOut) {
  HubServerOptions options;
  options.Limits.CloseTimeout = 300ms;
  Start(options);
  asio::local::stream_protocol::socket client(context_), serverEnd(context_);
  asio::local::connect_pair(client, serverEnd);
  asio::ip::tcp::socket server(context_);
  server.assign(asio::ip::tcp::v4(), serverEnd.release());
  hub_->Accept(boost::beast::tcp_stream(std::move(server)), UpgradeRequest());
  std::string message = '"' + std::string(4475, 'x') + "\x1e";
  message.resize(32'100, 'x');
  message += "\x81" + std::string(500, 'x') + "\x1e";
  Run(
      [&]() -> awaitable<void> {
        co_await asio::async_write(client,
                                   asio::buffer(MaskedTextFrame(R"({"protocol":"json","version":1})"
                                                                "\x1e")),
                                   asio::use_awaitable);
        // The upgrade's answer and the handshake's, "{}" and its separator.
        std::string answers;
        while (!answers.ends_with("{}\x1e")) {
          std::array<char, 512> chunk;
          auto n = co_await client.async_read_some(asio::buffer(chunk), asio::use_awaitable);
          answers.append(chunk.data(), n);
        }
        co_await asio::async_write(client, asio::buffer(MaskedTextFrame(message)),
                                   asio::use_awaitable);
        client.shutdown(asio::socket_base::shutdown_send);
        co_await logger_->WaitFor("Hub connection {ConnectionId} closed");
      },
      3s);
}

TEST_F(HubServerTest, SendAllReturnsAtOnceAndClosesAConnectionWhoseQueueOverflows) {
  HubServerOptions options;
  options.Limits.MaxQueuedMessages = 4;
  Start(options);
  Run([&]() -> awaitable<void> {
    auto within = co_await OpenClient();
    for (int i = 0; i < 3; ++i) hub_->SendAll("Step", "[" + std::to_string(i) + "]");
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(co_await within->Next(),
                R"({"type":1,"target":"Step","arguments":[)" + std::to_string(i) + "]}");
    }

    for (int i = 0; i < 10; ++i) hub_->SendAll("Step", "[]");
    const auto records = co_await within->UntilClosed();
    EXPECT_EQ(
        records,
        (std::vector<std::string>{
            R"({"type":7,"error":"Too many messages are waiting to be sent to this connection.","allowReconnect":true})"}));
  });
}

TEST_F(HubServerTest, AConnectionWhoseQueueOverflowsInBytesIsClosed) {
  const std::string arguments = "[\"" + std::string(300, 'x') + "\"]";
  const std::string message = R"({"type":1,"target":"Step","arguments":)" + arguments + "}";
  HubServerOptions options;
  options.Limits.MaxQueuedBytes = 3 * (message.size() + 1);
  Start(options);
  Run([&]() -> awaitable<void> {
    auto client = co_await OpenClient();
    for (int i = 0; i < 3; ++i) hub_->SendAll("Step", arguments);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(co_await client->Next(), message) << i;

    for (int i = 0; i < 4; ++i) hub_->SendAll("Step", arguments);
    const auto records = co_await client->UntilClosed();
    EXPECT_EQ(
        records,
        (std::vector<std::string>{
            R"({"type":7,"error":"Too many messages are waiting to be sent to this connection.","allowReconnect":true})"}));
  });
}

TEST_F(HubServerTest, AClientThatStopsReadingIsClosedWhileTheOthersGetEverything) {
  HubServerOptions options;
  options.Limits.MaxQueuedMessages = 4;
  options.Limits.CloseTimeout = 20s;
  Start(options);
  Run(
      [&]() -> awaitable<void> {
        auto reader = co_await OpenClient();
        auto stalled = Socket();
        EXPECT_EQ(co_await stalled->Open(Port(), "/kt-450", 4096), 101u);
        co_await stalled->Handshake();

        // Far more than the sockets' buffers hold, one message at a time, each
        // sent once the reading client has the one before.
        const std::string arguments = "[\"" + std::string(64 * 1024, 'x') + "\"]";
        constexpr int count = 600;
        const std::string expected = R"({"type":1,"target":"Bulk","arguments":)" + arguments + "}";
        for (int i = 0; i < count; ++i) {
          hub_->SendAll("Bulk", arguments);
          const std::string record = co_await reader->Next();
          if (record != expected) {
            ADD_FAILURE() << "message " << i << " arrived altered";
            co_return;
          }
        }

        const auto records = co_await stalled->UntilClosed();
        if (records.empty()) {
          ADD_FAILURE() << "the stalled client received nothing";
          co_return;
        }
        EXPECT_LT(records.size(), static_cast<std::size_t>(count));
        // Records of this size are not worth printing; say what they were.
        EXPECT_TRUE(
            records.back() ==
            R"({"type":7,"error":"Too many messages are waiting to be sent to this connection.","allowReconnect":true})")
            << "the last of " << records.size() << " records has " << records.back().size()
            << " bytes";
        EXPECT_EQ(stalled->ClosedBy(), websocket::error::closed);
      },
      60s);
}

}  // namespace
}  // namespace kt450::service
