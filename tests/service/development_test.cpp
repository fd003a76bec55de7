// The API description generated from the endpoint metadata, and the
// date-time text the "dateTime" query value is read from.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "service/host/date_time_text.hpp"
#include "service/host/development_endpoints.hpp"
#include "test_host.hpp"
#include "test_routes.hpp"

namespace kt450::service::testing {
namespace {

namespace json = boost::json;

TEST(ApiDescription, ListsQueryPathAndBodyButNoServices) {
  TestRoutesState state;
  TestHost host(true, WithTestRoutes(state));
  HttpAnswer answer = host.Send(Request("GET", "/openapi/v1.json"));
  ASSERT_EQ(answer.Status, 200);
  json::value document = json::parse(answer.Body);
  const auto& paths = document.at("paths").as_object();

  const auto& save = paths.at("/api/kt450/saveV1Settings").at("post").as_object();
  EXPECT_EQ(json::serialize(save.at("parameters")),
            R"([{"name":"overridingPincode","in":"query","schema":{"type":"string"}}])");
  EXPECT_EQ(
      json::serialize(save.at("requestBody")),
      R"({"content":{"application/json":{"schema":{"$ref":"#/components/schemas/V1Data"}}},"required":true})");
  EXPECT_EQ(json::serialize(save.at("responses")), R"({"200":{"description":"OK"}})");

  const auto& setTime = paths.at("/api/kt450/setTime").at("post").as_object();
  EXPECT_EQ(
      json::serialize(setTime.at("parameters")),
      R"([{"name":"dateTime","in":"query","required":true,"schema":{"type":"string","format":"date-time"}}])");
  EXPECT_FALSE(setTime.contains("requestBody"));

  const auto& recover = paths.at("/api/kt450/recover/{identifier}").at("post").as_object();
  EXPECT_EQ(json::serialize(recover.at("parameters")),
            R"([{"name":"identifier","in":"path","required":true,"schema":{"type":"string"}}])");
  EXPECT_FALSE(recover.contains("requestBody"));

  EXPECT_FALSE(paths.at("/api/kt450/deleteLog").at("post").as_object().contains("parameters"));
  EXPECT_TRUE(paths.at("/api/kt450/ports").as_object().contains("get"));
  EXPECT_FALSE(paths.contains("/openapi/{documentName}.json"));
  EXPECT_TRUE(document.at("components").at("schemas").as_object().contains("CalibrateCommand"));
  // The development endpoints are not held back by the limiter.
  EXPECT_EQ(host.Send(Request("GET", "/swagger/index.css", {"Accept-Encoding: gzip"}))
                .Header("Content-Encoding"),
            "gzip");
}

TEST(ApiDescription, GzipIsAcceptedUnlessRefused) {
  for (auto [header, accepted] :
       std::vector<std::pair<const char*, bool>>{{"gzip", true},
                                                 {"deflate, GZIP;q=0.5", true},
                                                 {"*", true},
                                                 {"gzip;q=0", false},
                                                 {"identity", false},
                                                 {"", false}}) {
    EXPECT_EQ(AcceptsGzip(header), accepted) << header;
  }
}

TEST(DateTimeText, InvariantFormsWithAndWithoutZone) {
  auto at = [](int y, int mo, int d, int h, int mi, int s, std::int64_t f = 0) {
    return DateTime::Create(y, mo, d, h, mi, s, f).Ticks();
  };
  struct Case {
    const char* Text;
    std::optional<std::int64_t> Ticks;
    DateTimeKind Kind;
  };
  std::vector<Case> cases = {
      {"2024-01-02T03:04:05", at(2024, 1, 2, 3, 4, 5), DateTimeKind::Unspecified},
      {"  2024-01-02   03:04:05  ", at(2024, 1, 2, 3, 4, 5), DateTimeKind::Unspecified},
      {"2024-01-02", at(2024, 1, 2, 0, 0, 0), DateTimeKind::Unspecified},
      {"2024-01-02T03:04", at(2024, 1, 2, 3, 4, 0), DateTimeKind::Unspecified},
      {"2024-01-02T03:04:05.1234567Z", at(2024, 1, 2, 3, 4, 5, 1234567), DateTimeKind::Utc},
      {"2024-01-02T03:04:05.5Z", at(2024, 1, 2, 3, 4, 5, 5000000), DateTimeKind::Utc},
      {"2024-01-02T03:04:05+02:00", at(2024, 1, 2, 1, 4, 5), DateTimeKind::Utc},
      {"2024-01-02T00:30:00-0100", at(2024, 1, 2, 1, 30, 0), DateTimeKind::Utc},
      {"01/02/2024 03:04:05", at(2024, 1, 2, 3, 4, 5), DateTimeKind::Unspecified},
      {"2024-02-30", std::nullopt, DateTimeKind::Unspecified},
      {"2024-01-02T25:00", std::nullopt, DateTimeKind::Unspecified},
      {"tomorrow", std::nullopt, DateTimeKind::Unspecified},
      {"2024-01-02 junk", std::nullopt, DateTimeKind::Unspecified},
      {"", std::nullopt, DateTimeKind::Unspecified},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    auto parsed = ParseInvariantDateTime(c.Text);
    ASSERT_EQ(parsed.has_value(), c.Ticks.has_value());
    if (!parsed) continue;
    EXPECT_EQ(parsed->Ticks(), *c.Ticks);
    EXPECT_EQ(parsed->Kind(), c.Kind);
  }
}

}  // namespace
}  // namespace kt450::service::testing
