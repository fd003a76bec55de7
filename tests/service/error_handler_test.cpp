// The exception stage and the global error handler: statuses, texts, the hub
// message, the session store, the log, and aborted requests.

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <regex>

#include "test_host.hpp"
#include "test_routes.hpp"

namespace kt450::service::testing {
namespace {

namespace asio = boost::asio;

struct FailureCase {
  const char* Kind;
  int Status;
  std::string Body;           // the contract's strict escaping
  std::string HubText;        // the same text as the hub channel writes it
  const char* ProductionLog;  // regex the file must match, or "" for no line
  const char* DevelopmentLog;
};

class ErrorHandler : public ::testing::TestWithParam<bool> {};

TEST_P(ErrorHandler, AnswersDisposesTellsTheHubAndLogs) {
  bool development = GetParam();
  std::vector<FailureCase> cases = {
      {"validation", 400,
       R"("Validation failed: \r\n -- Retest1: \u0027Retest1\u0027 must be between 0 and 250. You entered 300. Severity: Error")",
       R"("Validation failed: \r\n -- Retest1: 'Retest1' must be between 0 and 250. You entered 300. Severity: Error")",
       R"(\|0\|ERROR\|kt450::service::GlobalErrorHandler\|Something went wrong kt450::Exception: Validation failed: )",
       R"(\|0\|ERROR\|kt450::service::GlobalErrorHandler\|Something went wrong kt450::Exception: Validation failed: )"},
      {"connection", 500, R"("No interlock is connected")", R"("No interlock is connected")", "",
       R"(\|0\|DEBUG\|kt450::service::GlobalErrorHandler\|Interlock connection issue kt450::InterlockConnectionException: No interlock is connected\n)"},
      {"read", 500, R"("Wrong buffer length for X, expected: 22, actual: 3")",
       R"("Wrong buffer length for X, expected: 22, actual: 3")",
       R"(\|0\|ERROR\|kt450::service::GlobalErrorHandler\|Something went wrong kt450::InterlockReadException: Wrong buffer length for X, expected: 22, actual: 3\n)",
       R"(\|0\|ERROR\|kt450::service::GlobalErrorHandler\|Something went wrong kt450::InterlockReadException: Wrong buffer length)"},
      {"state", 500,
       R"("Serial \u0022\u003CHS\u0026CB\u003E\u0022 isn\u0027t 8 \u002B \u0060long\u0060: caf\u00E9\u007F")",
       "\"Serial \\\"<HS&CB>\\\" isn't 8 + `long`: caf\xC3\xA9\\u007F\"",
       R"(\|0\|ERROR\|kt450::service::GlobalErrorHandler\|Something went wrong kt450::InterlockStateException: Serial "<HS&CB>" isn't)",
       R"(\|0\|ERROR\|kt450::service::GlobalErrorHandler\|Something went wrong kt450::InterlockStateException: Serial "<HS&CB>" isn't)"},
  };
  for (bool withSession : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.Kind) + (withSession ? " with a session" : " without a session"));
      TestRoutesState state;
      TestHost host(development, WithTestRoutes(state), IsTestValidationError);
      auto scope = std::make_shared<FakeScope>();
      if (withSession) host.OnServiceThread([&] { return host.Store().Replace(scope), 0; });

      HttpAnswer answer = host.Send(Request("GET", std::string("/api/kt450/fail?kind=") + c.Kind));

      EXPECT_EQ(answer.Status, c.Status);
      EXPECT_EQ(answer.Body, c.Body);
      EXPECT_EQ(answer.Header("Content-Type"), "application/json");
      EXPECT_EQ(answer.Header("Cache-Control"), "no-cache,no-store");
      EXPECT_EQ(answer.Header("Pragma"), "no-cache");
      EXPECT_EQ(answer.Header("Expires"), "-1");
      EXPECT_EQ(answer.Header("ETag"), std::nullopt);
      EXPECT_EQ(scope->Disposals.load(), withSession ? 1 : 0);
      EXPECT_TRUE(host.OnServiceThread([&] { return host.Store().Scope() == nullptr; }));
      auto messages = host.Hub().Messages();
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0].first, "SendMessageToClient");
      EXPECT_EQ(messages[0].second, "[" + c.HubText + ",null,null,null]");
      std::string expected = development ? c.DevelopmentLog : c.ProductionLog;
      std::string log = host.LogText();
      if (expected.empty())
        EXPECT_EQ(log, "");
      else
        EXPECT_TRUE(std::regex_search(log, std::regex(expected))) << log;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Environments, ErrorHandler, ::testing::Values(false, true),
                         [](const auto& info) {
                           return info.param ? "Development" : "Production";
                         });

// The validators' own error under the service's validation test: the client
// and the hub get the text as entered, the log only its masked form.
TEST(ErrorHandler, RejectedCommandIsAnswered400AndLoggedWithoutItsPinCodes) {
  for (bool development : {false, true}) {
    SCOPED_TRACE(development ? "Development" : "Production");
    TestRoutesState state;
    TestHost host(development, WithTestRoutes(state), IsValidationException);
    auto scope = std::make_shared<FakeScope>();
    host.OnServiceThread([&] { return host.Store().Replace(scope), 0; });

    HttpAnswer answer = host.Send(Request("GET", "/api/kt450/fail?kind=rejected"));

    EXPECT_EQ(answer.Status, 400);
    EXPECT_EQ(
        answer.Body,
        R"("Validation failed: \r\n -- Pincode: \u0027Pincode\u0027 must be between 0 and 9999. You entered 12345. Severity: Error)"
        R"(\r\n -- OverridePincodeTime: \u0027Override Pincode Time\u0027 must be between 0 and 2200. You entered 2500. Severity: Error")");
    auto messages = host.Hub().Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(
        messages[0].second,
        R"(["Validation failed: \r\n -- Pincode: 'Pincode' must be between 0 and 9999. You entered 12345. Severity: Error)"
        R"(\r\n -- OverridePincodeTime: 'Override Pincode Time' must be between 0 and 2200. You entered 2500. Severity: Error",null,null,null])");
    EXPECT_EQ(scope->Disposals.load(), 1);
    std::string log = host.LogText();
    EXPECT_NE(
        log.find(
            "|ERROR|kt450::service::GlobalErrorHandler|Something went wrong kt450::ValidationException: "
            "Validation failed: \\r\\n -- Pincode: 'Pincode' must be between 0 and 9999. You entered ****. "
            "Severity: Error\\r\\n -- OverridePincodeTime: 'Override Pincode Time' must be between 0 and 2200. "
            "You entered 2500. Severity: Error\n"),
        std::string::npos)
        << log;
    EXPECT_EQ(log.find("12345"), std::string::npos) << log;
  }
}

TEST(ErrorHandler, FailedDisposalStillEmptiesTheStoreAndEndsTheRequest) {
  for (bool development : {false, true}) {
    SCOPED_TRACE(development ? "Development" : "Production");
    TestRoutesState state;
    TestHost host(development, WithTestRoutes(state));
    auto scope = std::make_shared<FakeScope>();
    scope->FailDisposal = true;
    host.OnServiceThread([&] { return host.Store().Replace(scope), 0; });

    HttpAnswer answer = host.Send(Request("GET", "/api/kt450/fail?kind=read"));

    EXPECT_EQ(answer.Status, 500);
    if (development) {
      EXPECT_EQ(answer.Header("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_NE(answer.Body.find("kt450::InterlockReadException: Wrong buffer length"),
                std::string::npos);
    } else {
      EXPECT_EQ(answer.Body, "");
    }
    EXPECT_TRUE(host.OnServiceThread([&] { return host.Store().Scope() == nullptr; }));
    EXPECT_TRUE(host.Hub().Messages().empty()) << "the steps after the disposal are skipped";
    // The next request finds no session and goes through as usual.
    EXPECT_EQ(host.Send(Request("POST", "/api/kt450/deleteLog")).Status, 200);
  }
}

TEST(ErrorHandler, AbortedRequestIsAnswered499AndKeepsTheSession) {
  TestRoutesState state;
  TestHost host(false, WithTestRoutes(state));
  auto scope = std::make_shared<FakeScope>();
  host.OnServiceThread([&] { return host.Store().Replace(scope), 0; });
  Connection connection(host.Port());
  connection.Write(Request("GET", "/api/kt450/hold?n=1&wait=1"));
  ASSERT_TRUE(state.HoldEntered.WaitFor());
  connection.ShutdownWrite();  // the client goes away but can still read

  HttpAnswer answer = connection.Read();

  EXPECT_EQ(answer.Status, 499);
  EXPECT_EQ(answer.Body, "");
  EXPECT_TRUE(connection.ClosedByPeer());
  EXPECT_EQ(scope->Disposals.load(), 0);
  EXPECT_TRUE(host.OnServiceThread([&] { return host.Store().Scope() == scope; }));
  EXPECT_TRUE(host.Hub().Messages().empty());
}

TEST(ErrorHandler, PermitIsHeldUntilTheDisposalHasEnded) {
  TestRoutesState state;
  TestHost host(false, WithTestRoutes(state));
  auto scope = std::make_shared<FakeScope>();
  std::unique_ptr<asio::steady_timer> disposalGate;
  Signal disposing;
  scope->DuringDisposal = [&]() -> Awaitable<void> {
    disposalGate = std::make_unique<asio::steady_timer>(co_await asio::this_coro::executor,
                                                        asio::steady_timer::time_point::max());
    disposing.Set();
    co_await disposalGate->async_wait(asio::as_tuple(asio::use_awaitable));
  };
  host.OnServiceThread([&] { return host.Store().Replace(scope), 0; });

  Connection failing(host.Port());
  failing.Write(Request("GET", "/api/kt450/fail?kind=read"));
  ASSERT_TRUE(disposing.WaitFor());
  Connection next(host.Port());
  next.Write(Request("GET", "/api/kt450/hold?n=2"));
  ASSERT_TRUE(host.WaitUntil([&] { return host.Host().Limiter("default").QueuedCount() == 1; }));
  // The next request waits in the queue while the disposal runs.
  EXPECT_TRUE(host.OnServiceThread([&] { return state.Arrivals.empty(); }));
  host.OnServiceThread([&] { return disposalGate->cancel(), 0; });

  EXPECT_EQ(failing.Read().Status, 500);
  EXPECT_EQ(next.Read().Status, 200);
  EXPECT_EQ(host.OnServiceThread([&] { return state.Arrivals; }), std::vector<int>{2});
}

}  // namespace
}  // namespace kt450::service::testing
