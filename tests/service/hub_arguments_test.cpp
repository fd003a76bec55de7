#include "service/hub/hub_arguments.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "service/hub/hub_protocol.hpp"
#include "tests/model/scoped_zone.hpp"

namespace kt450::service {
namespace {

boost::json::array Arguments(std::string_view json) { return boost::json::parse(json).as_array(); }

// Local time two hours ahead of UTC all year round, so that offsets and the
// local form can be checked exactly.
class FixedTimeZone : public ::testing::Test {
 private:
  ScopedZone zone_{"EET-2"};
};

TEST(MessageToClientArguments, AreReadInOrderWithNullsForAbsentValues) {
  const auto read = ReadMessageToClientArguments(
      Arguments(R"(["SendMessageToClient","text",-2147483648,"2024-05-06T07:08:09Z"])"));
  EXPECT_EQ(read.key, "SendMessageToClient");
  EXPECT_EQ(read.stringValue, "text");
  EXPECT_EQ(read.intValue, -2147483648);
  ASSERT_TRUE(read.dateTime.has_value());
  EXPECT_EQ(*read.dateTime, DateTime::Create(2024, 5, 6, 7, 8, 9));
  EXPECT_EQ(read.dateTime->Kind(), DateTimeKind::Utc);

  const auto nulls = ReadMessageToClientArguments(Arguments(R"(["",null,null,null])"));
  EXPECT_EQ(nulls.key, "");
  EXPECT_FALSE(nulls.stringValue || nulls.intValue || nulls.dateTime);

  EXPECT_EQ(ReadMessageToClientArguments(Arguments(R"(["k",null,2147483647,null])")).intValue,
            2147483647);
}

TEST(MessageToClientArguments, ThatDoNotFitTheParametersAreRefused) {
  for (const char* json : {
           R"(["k","s",1])",            // one short
           R"(["k","s",1,null,null])",  // one too many
           R"([null,"s",1,null])",      // no key
           R"([5,"s",1,null])",         // key not text
           R"(["k",5,1,null])",         // text given as a number
           R"(["k",true,1,null])",
           R"(["k","s","42",null])",        // integer as a string
           R"(["k","s",4.0,null])",         // integer with a fraction
           R"(["k","s",1e2,null])",         // integer with an exponent
           R"(["k","s",2147483648,null])",  // beyond 32 bits
           R"(["k","s",-2147483649,null])", R"(["k","s",18446744073709551615,null])",
           R"(["k","s",[1],null])",
           R"(["k","s",1,"yesterday"])",            // not a date-time
           R"(["k","s",1,"2024-02-30T00:00:00"])",  // no such day
           R"(["k","s",1,1714979289])",             // a date-time as a number
       }) {
    EXPECT_THROW(ReadMessageToClientArguments(Arguments(json)), hub::ArgumentError) << json;
  }
}

TEST(MessageToClientArguments, AreWrittenAsTheRelayedMessagesArguments) {
  EXPECT_EQ(WriteMessageToClientArguments(std::nullopt, std::nullopt, std::nullopt),
            "[null,null,null]");
  EXPECT_EQ(WriteMessageToClientArguments(
                "it's \"C:\\\"\n", -7,
                DateTime::Create(2024, 5, 6, 7, 8, 9, 5'000'000, DateTimeKind::Utc)),
            R"(["it's \"C:\\\"\n",-7,"2024-05-06T07:08:09.5Z"])");
}

// The one writer of every client message's arguments: the hub channel's
// relaxed string escaping, nulls for absent values, and no separator before
// the first value or after the last.
TEST(HubArguments, WriteEachValueByItsTypeInOrder) {
  const std::optional<DateTime> utc = DateTime::Create(2024, 5, 6, 7, 8, 9, 0, DateTimeKind::Utc);
  struct Case {
    const char* name;
    HubArguments arguments;
    std::string json;
  };
  const Case cases[] = {
      {"none", HubArguments(), "[]"},
      {"one null", HubArguments().Null(), "[null]"},
      {"a step", HubArguments().Text("Step <1> & 'two'").Null().Null().Null(),
       R"(["Step <1> & 'two'",null,null,null])"},
      {"absent text and number", HubArguments().Text(std::nullopt).Number(std::nullopt),
       "[null,null]"},
      {"numbers at the ends of their range",
       HubArguments().Number(-2147483648LL).Number(0).Number(4294967295LL),
       "[-2147483648,0,4294967295]"},
      {"contract values", HubArguments().Value(utc).Value(std::optional<std::int32_t>()),
       R"(["2024-05-06T07:08:09Z",null])"},
      {"a value written elsewhere", HubArguments().Written(R"({"a":1})").Text("x"),
       R"([{"a":1},"x"])"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.arguments.Json(), c.json) << c.name;
}

struct DateTimeCase {
  const char* text;
  int year, month, day, hour, minute, second;
  std::int64_t fraction;
  DateTimeKind kind;
};

using HubDateTimeText = FixedTimeZone;

TEST_F(HubDateTimeText, ReadsTheExtendedIsoFormsWithTheirKind) {
  for (const DateTimeCase& c : std::vector<DateTimeCase>{
           {"2024-05-06", 2024, 5, 6, 0, 0, 0, 0, DateTimeKind::Unspecified},
           {"2024-05-06T07:08", 2024, 5, 6, 7, 8, 0, 0, DateTimeKind::Unspecified},
           {"2024-05-06T07:08:09", 2024, 5, 6, 7, 8, 9, 0, DateTimeKind::Unspecified},
           {"2024-05-06T07:08:09.5", 2024, 5, 6, 7, 8, 9, 5'000'000, DateTimeKind::Unspecified},
           {"2024-05-06T07:08:09.1234567", 2024, 5, 6, 7, 8, 9, 1'234'567,
            DateTimeKind::Unspecified},
           {"2024-05-06T07:08:09.123456789", 2024, 5, 6, 7, 8, 9, 1'234'567,
            DateTimeKind::Unspecified},
           {"2024-05-06T07:08:09Z", 2024, 5, 6, 7, 8, 9, 0, DateTimeKind::Utc},
           {"2024-05-06T07:08Z", 2024, 5, 6, 7, 8, 0, 0, DateTimeKind::Utc},
           {"2024-05-06T07:08:09.25Z", 2024, 5, 6, 7, 8, 9, 2'500'000, DateTimeKind::Utc},
           // An offset names an instant, which is taken in local time (UTC+2 here).
           {"2024-05-06T07:08:09+05:00", 2024, 5, 6, 4, 8, 9, 0, DateTimeKind::Local},
           {"2024-05-06T07:08:09-03:30", 2024, 5, 6, 12, 38, 9, 0, DateTimeKind::Local},
           {"2024-05-06T07:08:09+02", 2024, 5, 6, 7, 8, 9, 0, DateTimeKind::Local},
           {"2024-12-31T23:30:00-01:00", 2025, 1, 1, 2, 30, 0, 0, DateTimeKind::Local},
           {"2024-02-29T00:00:00+14:00", 2024, 2, 28, 12, 0, 0, 0, DateTimeKind::Local},
       }) {
    const auto read = ReadDateTimeText(c.text);
    ASSERT_TRUE(read.has_value()) << c.text;
    EXPECT_EQ(*read,
              DateTime::Create(c.year, c.month, c.day, c.hour, c.minute, c.second, c.fraction))
        << c.text;
    EXPECT_EQ(read->Kind(), c.kind) << c.text;
  }
}

TEST_F(HubDateTimeText, RefusesEveryOtherText) {
  for (const char* text : {"",
                           "2024",
                           "2024-05",
                           "2024-5-06",
                           "24-05-06",
                           "2024-05-06T",
                           "2024-05-06T07",
                           "2024-05-06 07:08:09",
                           "2024-05-06t07:08:09",
                           "2024-05-06T7:08:09",
                           "2024-05-06T07:08:9",
                           "2024-05-06T07:08:09.",
                           "2024-05-06T07:08:09.12345678901234567",
                           "2024-05-06T24:00:00",
                           "2024-05-06T07:60:00",
                           "2024-05-06T07:08:60",
                           "2024-02-30",
                           "2023-02-29",
                           "0000-01-01",
                           "2024-13-01",
                           "2024-05-06T07:08:09z",
                           "2024-05-06T07:08:09Z ",
                           " 2024-05-06",
                           "2024-05-06T07:08:09+15:00",
                           "2024-05-06T07:08:09+14:30",
                           "2024-05-06T07:08:09+05:60",
                           "2024-05-06T07:08:09+5",
                           "2024-05-06T07:08:09+05:",
                           "2024-05-06Z",
                           "0001-01-01T00:00:00+01:00",
                           "9999-12-31T23:59:59-01:00"}) {
    EXPECT_FALSE(ReadDateTimeText(text).has_value()) << text;
  }
}

TEST_F(HubDateTimeText, IsWrittenInTheRoundTripFormWithoutTrailingZeros) {
  for (const auto& [value, text] : std::vector<std::pair<DateTime, std::string>>{
           {DateTime::Create(2024, 5, 6, 7, 8, 9), "2024-05-06T07:08:09"},
           {DateTime(), "0001-01-01T00:00:00"},
           {DateTime::Create(2024, 5, 6, 7, 8, 9, 5'000'000), "2024-05-06T07:08:09.5"},
           {DateTime::Create(2024, 5, 6, 7, 8, 9, 1'234'567), "2024-05-06T07:08:09.1234567"},
           {DateTime::Create(2024, 5, 6, 7, 8, 9, 10), "2024-05-06T07:08:09.000001"},
           {DateTime::Create(2024, 5, 6, 7, 8, 9, 0, DateTimeKind::Utc), "2024-05-06T07:08:09Z"},
           {DateTime::Create(2024, 5, 6, 7, 8, 9, 0, DateTimeKind::Local),
            "2024-05-06T07:08:09+02:00"},
       }) {
    EXPECT_EQ(WriteDateTimeText(value), text);
  }
}

TEST_F(HubDateTimeText, RelayedThroughTheHubKeepsItsInstant) {
  for (const auto& [sent, relayed] : std::vector<std::pair<std::string, std::string>>{
           {"2024-05-06T07:08:09.500Z", "2024-05-06T07:08:09.5Z"},
           {"2024-05-06T07:08:09", "2024-05-06T07:08:09"},
           {"2024-05-06", "2024-05-06T00:00:00"},
           {"2024-05-06T07:08:09+05:00", "2024-05-06T04:08:09+02:00"},
       }) {
    const auto read = ReadDateTimeText(sent);
    ASSERT_TRUE(read.has_value()) << sent;
    EXPECT_EQ(WriteDateTimeText(*read), relayed) << sent;
  }
}

}  // namespace
}  // namespace kt450::service
