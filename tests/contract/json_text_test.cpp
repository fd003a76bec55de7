#include <gtest/gtest.h>

#include <boost/json/value.hpp>

#include <string>

#include "contract/json_contract.hpp"
#include "contract/json_date_time.hpp"
#include "contract/json_naming.hpp"
#include "tests/model/scoped_zone.hpp"

namespace kt450 {
namespace {

struct EscapeCase {
  std::string text;
  std::string relaxed;
  std::string strict;
};

TEST(JsonEscaping, RelaxedAndStrictSideBySide) {
  const EscapeCase cases[] = {
      {"No scope exist", R"("No scope exist")", R"("No scope exist")"},
      {"It's <b>&+`", R"("It's <b>&+`")", R"("It\u0027s \u003Cb\u003E\u0026\u002B\u0060")"},
      {"say \"hi\"", R"("say \"hi\"")", R"("say \u0022hi\u0022")"},
      {"C:\\logs\\", R"("C:\\logs\\")", R"("C:\\logs\\")"},
      {"\r\n -- \t\b\f", R"("\r\n -- \t\b\f")", R"("\r\n -- \t\b\f")"},
      {std::string("\0\x01\x1f\x7f", 4), R"("\u0000\u0001\u001F\u007F")",
       R"("\u0000\u0001\u001F\u007F")"},
      {"caf\xC3\xA9 \xE2\x82\xAC", "\"caf\xC3\xA9 \xE2\x82\xAC\"", R"("caf\u00E9 \u20AC")"},
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\"", R"("\uD83D\uDE00")"},
      // C1 controls are control characters in both modes
      {"\xC2\x85", R"("\u0085")", R"("\u0085")"},
      {"", R"("")", R"("")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relaxed);
    EXPECT_EQ(WriteJsonString(c.text, JsonChannel::Http()), c.relaxed);
    EXPECT_EQ(WriteJsonString(c.text, JsonChannel::Hub()), c.relaxed);
    EXPECT_EQ(WriteJsonString(c.text, JsonChannel::Defaults()), c.strict);
    // a reader gets the same text back from either form
    EXPECT_EQ(ReadJson<std::string>(c.relaxed, JsonChannel::Http()), c.text);
    EXPECT_EQ(ReadJson<std::string>(c.strict, JsonChannel::Http()), c.text);
  }
}

TEST(JsonEscaping, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  const EscapeCase cases[] = {
      {"a\xFF"
       "b",
       "\"a\xEF\xBF\xBD"
       "b\"",
       R"("a\uFFFDb")"},
      // a truncated sequence is one replacement, then the next character
      {"\xC3"
       "A",
       "\"\xEF\xBF\xBD"
       "A\"",
       R"("\uFFFDA")"},
      {"\xE2\x82", "\"\xEF\xBF\xBD\"", R"("\uFFFD")"},
      // an encoded surrogate and an overlong form are not UTF-8
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"", R"("\uFFFD\uFFFD\uFFFD")"},
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\"", R"("\uFFFD\uFFFD")"},
      {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"",
       R"("\uFFFD\uFFFD\uFFFD\uFFFD")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.strict);
    const std::string relaxed = WriteJsonString(c.text, JsonChannel::Http());
    EXPECT_EQ(relaxed, c.relaxed);
    EXPECT_EQ(WriteJsonString(c.text, JsonChannel::Defaults()), c.strict);
    EXPECT_NO_THROW(ParseJson(relaxed));  // always valid JSON text
  }
}

TEST(JsonNaming, CamelCaseRule) {
  const std::pair<const char*, const char*> cases[] = {
      {"OEMVersion", "oemVersion"},
      {"CBVat", "cbVat"},
      {"HSVat", "hsVat"},
      {"CBTemper", "cbTemper"},
      {"GSensorData", "gSensorData"},
      {"ReadACC", "readACC"},
      {"ReadTacho", "readTacho"},
      {"ReadEmPort", "readEmPort"},
      {"CorvaneOption", "corvaneOption"},
      {"Data1", "data1"},
      {"IsValid", "isValid"},
      {"TimeRetest2", "timeRetest2"},
      {"DateTime", "dateTime"},
      {"RetestRequiredAfterEngineIsTurnedOff", "retestRequiredAfterEngineIsTurnedOff"},
      {"ABC", "abc"},
      {"A", "a"},
      {"AB Cd", "ab Cd"},
      {"X1", "x1"},
      {"alreadyCamel", "alreadyCamel"},
      {"", ""},
  };
  for (const auto& [declared, expected] : cases) EXPECT_EQ(CamelCaseName(declared), expected);
}

struct WrittenDateTime {
  const char* zone;
  DateTime value;
  const char* expected;
};

TEST(JsonDateTime, WrittenInTheRoundTripFormWithItsKind) {
  const WrittenDateTime cases[] = {
      {CentralEurope, DateTime::Create(2024, 3, 5, 14, 7, 9), "2024-03-05T14:07:09"},
      {CentralEurope, DateTime(), "0001-01-01T00:00:00"},
      {CentralEurope, DateTime::Create(2024, 3, 5, 14, 7, 9, 1'234'500),
       "2024-03-05T14:07:09.12345"},
      {CentralEurope, DateTime::Create(2024, 3, 5, 14, 7, 9, 1), "2024-03-05T14:07:09.0000001"},
      {CentralEurope, DateTime(DateTime::MaxTicks), "9999-12-31T23:59:59.9999999"},
      {CentralEurope, DateTime::Create(2024, 3, 5, 14, 7, 9, 0, DateTimeKind::Utc),
       "2024-03-05T14:07:09Z"},
      {CentralEurope, DateTime::Create(2024, 1, 15, 8, 0, 0, 0, DateTimeKind::Local),
       "2024-01-15T08:00:00+01:00"},
      {CentralEurope, DateTime::Create(2024, 7, 1, 8, 0, 0, 5'000'000, DateTimeKind::Local),
       "2024-07-01T08:00:00.5+02:00"},
      {EasternAmerica, DateTime::Create(2024, 1, 15, 8, 0, 0, 0, DateTimeKind::Local),
       "2024-01-15T08:00:00-05:00"},
      {"UTC0", DateTime::Create(2024, 1, 15, 8, 0, 0, 0, DateTimeKind::Local),
       "2024-01-15T08:00:00+00:00"},
  };
  for (const auto& c : cases) {
    ScopedZone zone(c.zone);
    EXPECT_EQ(WriteJson(c.value, JsonChannel::Http()), '"' + std::string(c.expected) + '"');
    const DateTime back =
        ReadJson<DateTime>(WriteJson(c.value, JsonChannel::Http()), JsonChannel::Http());
    EXPECT_EQ(back.Ticks(), c.value.Ticks()) << c.expected;
    EXPECT_EQ(back.Kind(), c.value.Kind()) << c.expected;
  }
}

struct ReadDateTime {
  const char* text;
  std::optional<DateTime> expected;  // nothing: the text is rejected
};

DateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, std::int64_t f = 0,
            DateTimeKind kind = DateTimeKind::Unspecified) {
  return DateTime::Create(y, mo, d, h, mi, s, f, kind);
}

TEST(JsonDateTime, ReadsTheIsoExtendedFormsOnly) {
  ScopedZone zone(CentralEurope);
  constexpr auto Utc = DateTimeKind::Utc;
  constexpr auto Local = DateTimeKind::Local;
  const ReadDateTime cases[] = {
      {"2024-03-05", At(2024, 3, 5)},
      {"2024-03-05T14:07", At(2024, 3, 5, 14, 7)},
      {"2024-03-05T14:07:09", At(2024, 3, 5, 14, 7, 9)},
      {"2024-03-05T14:07:09.5", At(2024, 3, 5, 14, 7, 9, 5'000'000)},
      {"2024-03-05T14:07:09.1234567", At(2024, 3, 5, 14, 7, 9, 1'234'567)},
      // digits beyond the seventh are dropped, up to sixteen in all
      {"2024-03-05T14:07:09.1234567999999999", At(2024, 3, 5, 14, 7, 9, 1'234'567)},
      {"2024-03-05T14:07:09.12345679999999999", std::nullopt},
      {"2024-03-05T14:07:09Z", At(2024, 3, 5, 14, 7, 9, 0, Utc)},
      {"2024-03-05T14:07Z", At(2024, 3, 5, 14, 7, 0, 0, Utc)},
      // an offset gives the same instant as local time: +01:00 on 5 March
      {"2024-03-05T14:07:09+02:00", At(2024, 3, 5, 13, 7, 9, 0, Local)},
      {"2024-03-05T14:07:09.25-05", At(2024, 3, 5, 20, 7, 9, 2'500'000, Local)},
      {"2024-07-01T00:30:00+00:00", At(2024, 7, 1, 2, 30, 0, 0, Local)},
      {"2024-02-29", At(2024, 2, 29)},
      {"9999-12-31T23:59:59.9999999", DateTime(DateTime::MaxTicks)},
      {"0001-01-01T00:00:00-01:00", At(1, 1, 1, 2, 0, 0, 0, Local)},
      {"2023-02-29", std::nullopt},
      {"2024-3-5", std::nullopt},
      {"2024-03-05 14:07:09", std::nullopt},
      {"2024-03-05t14:07:09", std::nullopt},
      {"2024-03-05T14:07:09z", std::nullopt},
      {"2024-03-05T14", std::nullopt},
      {"2024-03-05T14:07:09.", std::nullopt},
      {"2024-03-05T24:00:00", std::nullopt},
      {"2024-03-05T14:60:00", std::nullopt},
      {"2024-03-05T14:07:60", std::nullopt},
      {"2024-03-05T14:07:09+0200", std::nullopt},
      {"2024-03-05T14:07:09+14:01", std::nullopt},
      {"2024-03-05T14:07:09+02:60", std::nullopt},
      {"2024-03-05Z", std::nullopt},
      {"0000-01-01", std::nullopt},
      // instants outside the calendar's range
      {"0001-01-01T00:00:00+01:00", std::nullopt},
      {"9999-12-31T23:59:59-01:00", std::nullopt},
      {" 2024-03-05", std::nullopt},
      {"2024-03-05T14:07:09Z ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string json = '"' + std::string(c.text) + '"';
    if (c.expected) {
      const DateTime value = ReadJson<DateTime>(json, JsonChannel::Http());
      EXPECT_EQ(value.Ticks(), c.expected->Ticks());
      EXPECT_EQ(value.Kind(), c.expected->Kind());
    } else {
      EXPECT_THROW(ReadJson<DateTime>(json, JsonChannel::Http()), JsonReadException);
      EXPECT_FALSE(ParseIsoDateTime(c.text).has_value());
    }
  }
}

TEST(JsonDateTime, UniversalTimeOfAWrittenValue) {
  ScopedZone zone(EasternAmerica);
  const std::pair<const char*, DateTime> cases[] = {
      {"2024-03-05T14:07:09", At(2024, 3, 5, 14, 7, 9)},
      {"2024-03-05T14:07:09Z", At(2024, 3, 5, 14, 7, 9, 0, DateTimeKind::Utc)},
      {"2024-03-05T14:07:09+02:30", At(2024, 3, 5, 11, 37, 9, 0, DateTimeKind::Utc)},
      {"2024-03-05T23:07:09-03:00", At(2024, 3, 6, 2, 7, 9, 0, DateTimeKind::Utc)},
  };
  for (const auto& [text, expected] : cases) {
    const auto parsed = ParseIsoDateTime(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    EXPECT_EQ(parsed->ToUniversalTime().Ticks(), expected.Ticks()) << text;
    EXPECT_EQ(parsed->ToUniversalTime().Kind(), expected.Kind()) << text;
  }
}

TEST(JsonDateTime, OnlyAStringIsADateTime) {
  for (const char* json : {"0", "null", "true", "{}", "[\"2024-03-05\"]"}) {
    EXPECT_THROW(ReadJson<DateTime>(json, JsonChannel::Http()), JsonReadException) << json;
  }
  EXPECT_FALSE(ReadJson<std::optional<DateTime>>("null", JsonChannel::Http()).has_value());
}

}  // namespace
}  // namespace kt450
