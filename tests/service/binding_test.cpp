// Binding and answer tables of the request delegates, over real sockets, in
// both environments.

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>

#include "test_host.hpp"
#include "test_routes.hpp"

namespace kt450::service::testing {
namespace {

constexpr const char* kJson = "Content-Type: application/json";

struct BindingCase {
  const char* Name;
  std::string RawRequest;
  int ProductionStatus;
  int DevelopmentStatus;
  // The text raised in development, and the error handler's answer: the
  // text as a JSON string in the contract's strict escaping.
  std::string RaisedText;
  std::string DevelopmentBody;
};

std::vector<BindingCase> BindingCases() {
  using std::nullopt;
  return {
      {"body without content type",
       Request("POST", "/api/kt450/calibrate", {}, R"({"altitude":1})"), 415, 500,
       R"(Expected a supported JSON media type but got "".)",
       R"("Expected a supported JSON media type but got \u0022\u0022.")"},
      {"no body", Request("POST", "/api/kt450/calibrate", {kJson}), 400, 500,
       R"(Required parameter "CalibrateCommand command" was not provided from body.)",
       R"("Required parameter \u0022CalibrateCommand command\u0022 was not provided from body.")"},
      {"no body and no content type", Request("POST", "/api/kt450/calibrate"), 400, 500,
       R"(Required parameter "CalibrateCommand command" was not provided from body.)",
       R"("Required parameter \u0022CalibrateCommand command\u0022 was not provided from body.")"},
      {"zero length", Request("POST", "/api/kt450/calibrate", {kJson, "Content-Length: 0"}), 400,
       500, R"(Required parameter "CalibrateCommand command" was not provided from body.)",
       R"("Required parameter \u0022CalibrateCommand command\u0022 was not provided from body.")"},
      {"JSON null", Request("POST", "/api/kt450/calibrate", {kJson}, " null "), 400, 500,
       R"(Required parameter "CalibrateCommand command" was not provided from body.)",
       R"("Required parameter \u0022CalibrateCommand command\u0022 was not provided from body.")"},
      {"malformed JSON", Request("POST", "/api/kt450/calibrate", {kJson}, "{\"altitude\":"), 400,
       500, R"(Failed to read parameter "CalibrateCommand command" from the request body as JSON.)",
       R"("Failed to read parameter \u0022CalibrateCommand command\u0022 from the request body as JSON.")"},
      {"required member missing", Request("POST", "/api/kt450/saveV1Settings", {kJson}, "{}"), 400,
       500, R"(Failed to read parameter "V1Data data" from the request body as JSON.)",
       R"("Failed to read parameter \u0022V1Data data\u0022 from the request body as JSON.")"},
      {"dateTime absent", Request("POST", "/api/kt450/setTime"), 400, 500,
       R"(Required parameter "DateTime dateTime" was not provided from query string.)",
       R"("Required parameter \u0022DateTime dateTime\u0022 was not provided from query string.")"},
      {"dateTime empty", Request("POST", "/api/kt450/setTime?dateTime="), 400, 500,
       R"(Required parameter "DateTime dateTime" was not provided from query string.)",
       R"("Required parameter \u0022DateTime dateTime\u0022 was not provided from query string.")"},
      {"dateTime unreadable", Request("POST", "/api/kt450/setTime?dateTime=soon%27s"), 400, 500,
       R"(Failed to bind parameter "DateTime dateTime" from "soon's".)",
       R"("Failed to bind parameter \u0022DateTime dateTime\u0022 from \u0022soon\u0027s\u0022.")"},
      // The routing's own check and the server's refusals are never raised.
      {"text/plain",
       Request("POST", "/api/kt450/calibrate", {"Content-Type: text/plain"}, R"({"altitude":1})"),
       415, 415, "", ""},
      {"text/plain without body",
       Request("POST", "/api/kt450/calibrate", {"Content-Type: text/plain"}), 415, 415, "", ""},
      {"oversized body",
       "POST /api/kt450/calibrate HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
       "Content-Length: 30000001\r\n\r\n",
       413, 413, "", ""},
  };
}

class BindingTable : public ::testing::TestWithParam<bool> {};

TEST_P(BindingTable, FailuresAnswerBareStatusOrRaiseInDevelopment) {
  bool development = GetParam();
  TestRoutesState state;
  TestHost host(development, WithTestRoutes(state));
  for (const auto& c : BindingCases()) {
    SCOPED_TRACE(c.Name);
    auto scope = std::make_shared<FakeScope>();
    host.OnServiceThread([&] { return host.Store().Replace(scope), 0; });
    auto messagesBefore = host.Hub().Messages().size();

    HttpAnswer answer = host.Send(c.RawRequest);

    bool raised = development && c.DevelopmentStatus == 500;
    EXPECT_EQ(answer.Status, development ? c.DevelopmentStatus : c.ProductionStatus);
    EXPECT_EQ(answer.Body, raised ? c.DevelopmentBody : "");
    EXPECT_EQ(state.HandlerCalls.load(), 0);
    if (raised) {
      EXPECT_EQ(answer.Header("Content-Type"), "application/json");
      EXPECT_EQ(answer.Header("Cache-Control"), "no-cache,no-store");
      EXPECT_EQ(scope->Disposals.load(), 1);
      EXPECT_EQ(host.OnServiceThread([&] { return host.Store().Scope() == nullptr; }), true);
      auto messages = host.Hub().Messages();
      ASSERT_EQ(messages.size(), messagesBefore + 1);
      EXPECT_EQ(messages.back().first, "SendMessageToClient");
      // The hub channel escapes only the quotes.
      EXPECT_EQ(
          messages.back().second,
          "[" + boost::json::serialize(boost::json::string(c.RaisedText)) + ",null,null,null]");
      EXPECT_EQ(messages.back().second.find("\\u"), std::string::npos);
    } else {
      EXPECT_EQ(answer.Header("Content-Type"), std::nullopt);
      EXPECT_EQ(scope->Disposals.load(), 0) << "the session stays open";
      EXPECT_EQ(host.OnServiceThread([&] { return host.Store().Scope() == scope; }), true);
      EXPECT_EQ(host.Hub().Messages().size(), messagesBefore);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Environments, BindingTable, ::testing::Values(false, true),
                         [](const auto& info) {
                           return info.param ? "Development" : "Production";
                         });

struct SuccessCase {
  const char* Name;
  std::string RawRequest;
  std::string Body;
};

TEST(Binding, BoundValuesReachTheHandler) {
  std::vector<SuccessCase> cases = {
      {"json", Request("POST", "/api/kt450/calibrate", {kJson}, R"({"altitude":7})"),
       R"("altitude 7")"},
      {"json with charset",
       Request("POST", "/api/kt450/calibrate", {"Content-Type: application/json; charset=utf-8"},
               R"({"altitude":7})"),
       R"("altitude 7")"},
      {"capitals",
       Request("POST", "/api/kt450/calibrate", {"Content-Type: APPLICATION/JSON"},
               R"({"altitude":7})"),
       R"("altitude 7")"},
      {"+json suffix",
       Request("POST", "/api/kt450/calibrate", {"Content-Type: application/merge-patch+json"},
               R"({"altitude":7})"),
       R"("altitude 7")"},
      {"route path ignores case",
       Request("POST", "/API/KT450/Calibrate", {kJson}, R"({"altitude":-3})"), R"("altitude -3")"},
      {"chunked body",
       "POST /api/kt450/calibrate HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
       "Transfer-Encoding: chunked\r\n\r\n5\r\n{\"alt\r\na\r\nitude\":12}\r\n0\r\n\r\n",
       R"("altitude 12")"},
      {"UTC instant", Request("POST", "/api/kt450/setTime?dateTime=2024-01-02T03:04:05Z"),
       R"("638397614450000000 1")"},
      {"offset converted to UTC",
       Request("POST", "/api/kt450/setTime?dateTime=2024-01-02T05:04:05%2B02:00"),
       R"("638397614450000000 1")"},
      {"no zone taken as written",
       Request("POST", "/api/kt450/setTime?dateTime=%202024-01-02%2003:04:05%20"),
       R"("638397614450000000 0")"},
      {"two empty dateTime values reach the handler as zero",
       Request("POST", "/api/kt450/setTime?dateTime=&dateTime="), R"("0 0")"},
      {"pincode absent", Request("POST", "/api/kt450/saveV1Settings", {kJson}, R"({"altitude":1})"),
       "null"},
      {"pincode empty",
       Request("POST", "/api/kt450/saveV1Settings?overridingPincode=", {kJson},
               R"({"altitude":1})"),
       R"("")"},
      {"pincode twice",
       Request(
           "POST",
           "/api/kt450/saveV1Settings?overridingPincode=12&OverridingPincode=&overridingPincode=34",
           {kJson}, R"({"altitude":1})"),
       R"("12,34")"},
      {"route value, not the query, and the raw body",
       Request("POST", "/api/kt450/recover/COM3?identifier=COM9",
               {"Content-Type: application/octet-stream"}, "\x01\x02image"),
       "\"COM3:\\u0001\\u0002image\""},
      {"decoded route value", Request("POST", "/api/kt450/recover/%2Fdev%2FttyUSB0", {}, ""),
       R"("/dev/ttyUSB0:")"},
  };
  TestRoutesState state;
  TestHost host(false, WithTestRoutes(state));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    HttpAnswer answer = host.Send(c.RawRequest);
    EXPECT_EQ(answer.Status, 200);
    EXPECT_EQ(answer.Body, c.Body);
    EXPECT_EQ(answer.Header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(answer.Header("Cache-Control"), std::nullopt);
  }
}

TEST(Results, StatusContentTypeAndBodyOfEachKind) {
  TestRoutesState state;
  TestHost host(false, WithTestRoutes(state));
  HttpAnswer empty = host.Send(Request("POST", "/api/kt450/deleteLog"));
  EXPECT_EQ(empty.Status, 200);
  EXPECT_EQ(empty.Body, "");
  EXPECT_EQ(empty.Header("Content-Type"), std::nullopt);

  HttpAnswer refused = host.Send(Request("GET", "/api/kt450/ports"));
  EXPECT_EQ(refused.Status, 400);
  EXPECT_EQ(refused.Body, R"("No scope exist")");
  EXPECT_EQ(refused.Header("Content-Type"), "application/json; charset=utf-8");

  EXPECT_EQ(host.Send(Request("GET", "/api/kt450/calibrate")).Status, 405);
  EXPECT_EQ(host.Send(Request("GET", "/api/kt450/nothing")).Status, 404);
  EXPECT_EQ(host.Send(Request("GET", "/api/kt450/recover/")).Status, 404);
}

TEST(Binding, ExpectContinueIsAnsweredBeforeTheBodyIsSent) {
  TestRoutesState state;
  TestHost host(false, WithTestRoutes(state));
  Connection connection(host.Port());
  std::string body = R"({"altitude":9})";
  connection.Write(
      "POST /api/kt450/calibrate HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
      "Expect: 100-continue\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\n\r\n");
  EXPECT_EQ(connection.ReadUntil("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
  connection.Write(body);
  HttpAnswer answer = connection.Read();
  EXPECT_EQ(answer.Status, 200);
  EXPECT_EQ(answer.Body, R"("altitude 9")");
}

TEST(Binding, KeepAliveConnectionServesRequestsInTurn) {
  TestRoutesState state;
  TestHost host(false, WithTestRoutes(state));
  Connection connection(host.Port());
  for (int i = 0; i < 3; ++i) {
    connection.Write(Request("POST", "/api/kt450/calibrate", {kJson},
                             "{\"altitude\":" + std::to_string(i) + "}"));
    EXPECT_EQ(connection.Read().Body, "\"altitude " + std::to_string(i) + "\"");
  }
  // A refusal that leaves a body unread discards it and goes on.
  connection.Write(Request("POST", "/api/kt450/calibrate", {"Content-Type: text/plain"}, "x"));
  EXPECT_EQ(connection.Read().Status, 415);
  connection.Write(Request("POST", "/api/kt450/calibrate", {kJson}, R"({"altitude":9})"));
  EXPECT_EQ(connection.Read().Body, R"("altitude 9")");
}

TEST(Binding, EndpointMetadataRecordsParametersBodyAndResponse) {
  TestRoutesState state;
  TestHost host(false, WithTestRoutes(state));
  auto find = [&](std::string_view pattern) -> const Endpoint& {
    for (const auto& e : host.Host().Routes().Endpoints())
      if (e->Pattern == pattern) return *e;
    throw std::runtime_error("no endpoint");
  };
  const Endpoint& save = find("/api/kt450/saveV1Settings");
  ASSERT_TRUE(save.Metadata.Accepts);
  EXPECT_EQ(save.Metadata.Accepts->RequestType, "V1Data");
  EXPECT_EQ(save.Metadata.Accepts->ContentTypes, std::vector<std::string>{"application/json"});
  EXPECT_FALSE(save.Metadata.Accepts->IsOptional);
  ASSERT_EQ(save.Metadata.Parameters.size(), 5u);
  std::vector<std::string> names;
  for (const auto& p : save.Metadata.Parameters) names.push_back(p.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"data", "overridingPincode", "store", "kT450Hub",
                                             "cancellationToken"}));
  EXPECT_TRUE(save.Metadata.Parameters[1].IsOptional);
  EXPECT_EQ(save.Metadata.Parameters[3].Info.TypeName, "IHubContext<KT450Hub>");
  EXPECT_EQ(save.Metadata.RateLimitingPolicy, "default");
  ASSERT_TRUE(save.Metadata.Produces);
  EXPECT_EQ(save.Metadata.Produces->StatusCode, 200);

  const Endpoint& setTime = find("/api/kt450/setTime");
  EXPECT_FALSE(setTime.Metadata.Accepts);
  EXPECT_TRUE(setTime.Metadata.Parameters[0].HasTryParse);
  EXPECT_FALSE(setTime.Metadata.Parameters[0].IsOptional);

  const Endpoint& recover = find("/api/kt450/recover/{identifier}");
  EXPECT_FALSE(recover.Metadata.Accepts);
  EXPECT_TRUE(recover.Metadata.Parameters[1].IsOptional);
  EXPECT_FALSE(find("/api/kt450/ports").Metadata.Produces);
}

}  // namespace
}  // namespace kt450::service::testing
