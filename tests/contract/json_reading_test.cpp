#include <gtest/gtest.h>

#include <boost/json/value.hpp>
#include <string>
#include <vector>

#include "contract/json_contract.hpp"

namespace kt450 {
namespace {

// What a body reads as: the value written back on the HTTP channel, or the
// reading error's text after "error: ".
template <typename T>
std::string Outcome(std::string_view json, JsonChannel channel = JsonChannel::Http()) {
  try {
    return WriteJson(ReadJson<T>(json, channel), JsonChannel::Http());
  } catch (const JsonReadException& e) {
    return std::string("error: ") + e.what();
  }
}

struct ReadCase {
  std::string input;
  std::string outcome;
  std::string expected;
};

template <typename T>
ReadCase Read(std::string json, std::string expected, JsonChannel channel = JsonChannel::Http()) {
  std::string outcome = Outcome<T>(json, channel);
  return {std::move(json), std::move(outcome), std::move(expected)};
}

void Check(const std::vector<ReadCase>& cases) {
  for (const auto& c : cases) EXPECT_EQ(c.outcome, c.expected) << "input: " << c.input;
}

std::string NotConvertible(const std::string& type, const std::string& path) {
  return "error: The JSON value could not be converted to " + type + ". Path: " + path + ".";
}

std::string Missing(const std::string& type, const std::string& names) {
  return "error: JSON deserialization for type '" + type +
         "' was missing required properties including: " + names + ".";
}

TEST(JsonReading, MemberNamesMatchWithoutRegardToCaseExceptOnTheDefaults) {
  const auto hub = JsonChannel::Hub();
  const auto defaults = JsonChannel::Defaults();
  Check({
      Read<SetConfigurationCommand>(R"({"oemVersion":3})", R"({"oemVersion":3})"),
      Read<SetConfigurationCommand>(R"({"OEMVersion":3})", R"({"oemVersion":3})"),
      Read<SetConfigurationCommand>(R"({"OeMvErSiOn":3})", R"({"oemVersion":3})", hub),
      Read<SetConfigurationCommand>(R"({"oem_version":3})", "{}"),
      Read<SetConfigurationCommand>(R"({"oemVersion":3})", "{}", defaults),
      Read<SetConfigurationCommand>(R"({"OEMVersion":3})", R"({"oemVersion":3})", defaults),
      // the last spelling of a member wins
      Read<SetGyroscopeCommand>(R"({"sensitivity":1,"SENSITIVITY":3})", R"({"sensitivity":3})"),
  });
}

TEST(JsonReading, IntegersAsStringsOnTheHttpChannelOnly) {
  const auto hub = JsonChannel::Hub();
  Check({
      Read<CalibrateCommand>(R"({"altitude":"120"})", R"({"altitude":120})"),
      Read<CalibrateCommand>(R"({"altitude":"-2147483648"})", R"({"altitude":-2147483648})"),
      Read<CalibrateCommand>(R"({"altitude":"120"})", NotConvertible("std::int32_t", "$.altitude"),
                             hub),
      Read<SetAlternativesCommand>(R"({"alarmDensity":"12","serviceFix":"65535"})",
                                   R"({"alarmDensity":12,"serviceFix":65535})"),
      Read<TypeData>(R"({"data":["1","-1",2]})", R"({"data":[1,-1,2]})"),
      // only what a JSON integer literal would be
      Read<CalibrateCommand>(R"({"altitude":"+5"})", NotConvertible("std::int32_t", "$.altitude")),
      Read<CalibrateCommand>(R"({"altitude":"007"})", NotConvertible("std::int32_t", "$.altitude")),
      Read<CalibrateCommand>(R"({"altitude":" 5"})", NotConvertible("std::int32_t", "$.altitude")),
      Read<CalibrateCommand>(R"({"altitude":"5.0"})", NotConvertible("std::int32_t", "$.altitude")),
      Read<CalibrateCommand>(R"({"altitude":""})", NotConvertible("std::int32_t", "$.altitude")),
      Read<CalibrateCommand>(R"({"altitude":"2147483648"})",
                             NotConvertible("std::int32_t", "$.altitude")),
      Read<CalibrateCommand>(R"({"altitude":"99999999999999999999999"})",
                             NotConvertible("std::int32_t", "$.altitude")),
      // never for enumerations
      Read<SetGyroscopeCommand>(R"({"sensitivity":"2"})",
                                NotConvertible("kt450::GyroscopeSensitivity", "$.sensitivity")),
      Read<SetGyroscopeCommand>(R"({"sensitivity":"2"})",
                                NotConvertible("kt450::GyroscopeSensitivity", "$.sensitivity"),
                                hub),
  });
}

TEST(JsonReading, NumbersMustFitTheirMembersWidthExactly) {
  Check({
      Read<SetGyroscopeCommand>(R"({"sensitivity":7})", R"({"sensitivity":7})"),
      Read<SetGyroscopeCommand>(R"({"sensitivity":255})", R"({"sensitivity":255})"),
      Read<SetGyroscopeCommand>(R"({"sensitivity":256})",
                                NotConvertible("kt450::GyroscopeSensitivity", "$.sensitivity")),
      Read<SetGyroscopeCommand>(R"({"sensitivity":300})",
                                NotConvertible("kt450::GyroscopeSensitivity", "$.sensitivity")),
      Read<SetGyroscopeCommand>(R"({"sensitivity":-1})",
                                NotConvertible("kt450::GyroscopeSensitivity", "$.sensitivity")),
      Read<SetGyroscopeCommand>(R"({"sensitivity":2.0})",
                                NotConvertible("kt450::GyroscopeSensitivity", "$.sensitivity")),
      Read<SetGyroscopeCommand>(R"({"sensitivity":true})",
                                NotConvertible("kt450::GyroscopeSensitivity", "$.sensitivity")),
      Read<SetGyroscopeCommand>(R"({"sensitivity":null})", "{}"),
      Read<CalibrationResult>(R"({"phase":65535})",
                              R"({"density":0,"phase":65535,"workingMode":0,"alarmStatus":0})"),
      Read<CalibrationResult>(R"({"phase":65536})",
                              NotConvertible("kt450::CalibrationPhase", "$.phase")),
      Read<CalibrationResult>(
          R"({"workingMode":256})",
          NotConvertible("kt450::CalibrationEnums::WorkingMode", "$.workingMode")),
      Read<Service>(
          R"({"pincode":-32768,"overridePincodeTime":65535})",
          R"({"pincode":-32768,"overridePincodeTime":65535,"overridePincodeActive":false})"),
      Read<Service>(R"({"pincode":32768})", NotConvertible("std::int16_t", "$.pincode")),
      Read<Service>(R"({"overridePincodeTime":65536})",
                    NotConvertible("std::uint16_t", "$.overridePincodeTime")),
      Read<Service>(R"({"overridePincodeTime":-1})",
                    NotConvertible("std::uint16_t", "$.overridePincodeTime")),
      Read<SetConfigurationCommand>(R"({"retest1":300})",
                                    NotConvertible("std::uint8_t", "$.retest1")),
      Read<SetConfigurationCommand>(R"({"retest1":1.5})",
                                    NotConvertible("std::uint8_t", "$.retest1")),
      Read<SetConfigurationCommand>(R"({"retest1":1e1})",
                                    NotConvertible("std::uint8_t", "$.retest1")),
      Read<SetConfigurationCommand>(R"({"retest1":-0})", R"({"retest1":0})"),
      Read<CalibrateCommand>(R"({"altitude":2147483647})", R"({"altitude":2147483647})"),
      Read<CalibrateCommand>(R"({"altitude":-2147483649})",
                             NotConvertible("std::int32_t", "$.altitude")),
      Read<CalibrateCommand>(R"({"altitude":18446744073709551615})",
                             NotConvertible("std::int32_t", "$.altitude")),
      Read<CalibrateCommand>(R"({"altitude":1e400})", NotConvertible("std::int32_t", "$.altitude")),
      Read<TypeData>(R"({"data":[2147483648]})", NotConvertible("std::int32_t", "$.data[0]")),
  });
}

TEST(JsonReading, ValuesOfTheWrongKind) {
  Check({
      Read<DiagnosticsCommand>(R"({"shouldBuzz":1})", NotConvertible("bool", "$.shouldBuzz")),
      Read<DiagnosticsCommand>(R"({"shouldBuzz":"true"})", NotConvertible("bool", "$.shouldBuzz")),
      Read<DiagnosticsCommand>(R"({"shouldRelay":null})", NotConvertible("bool", "$.shouldRelay")),
      Read<SetDetailsCommand>(R"({"handsetSerialNumber":12345678})",
                              NotConvertible("std::string", "$.handsetSerialNumber")),
      Read<SetDetailsCommand>(R"({"handsetSerialNumber":null,"change":null})", "{}"),
      Read<Configuration>(R"({"retest1":null})", NotConvertible("std::uint8_t", "$.retest1")),
      Read<SetConfigurationCommand>(R"({"retest1":{}})",
                                    NotConvertible("std::uint8_t", "$.retest1")),
      Read<SetConfigurationCommand>("[]", NotConvertible("kt450::SetConfigurationCommand", "$")),
      Read<CalibrateCommand>("null", NotConvertible("kt450::CalibrateCommand", "$")),
      Read<V1Data>(R"({"oldSettings":[]})", NotConvertible("kt450::Settings", "$.oldSettings")),
      Read<V1Data>(
          R"({"standardSettings":{}})",
          NotConvertible("std::vector<std::optional<kt450::TypeData>>", "$.standardSettings")),
      // the path follows the input's own spelling and nesting
      Read<CommandCollection>(R"({"EndServiceCommand":{"serviceTime":"soon","variant":1}})",
                              NotConvertible("kt450::DateTime", "$.EndServiceCommand.serviceTime")),
      Read<V1Data>(R"({"standardSettings":[null,{"data":[1,"x"]}]})",
                   NotConvertible("std::int32_t", "$.standardSettings[1].data[1]")),
      Read<V1Data>(R"({"oldSettings":{"lastService":{"serviceTime":5}}})",
                   NotConvertible("kt450::DateTime", "$.oldSettings.lastService.serviceTime")),
      Read<std::vector<Log::Row>>(R"([{"eventType":16},{"eventType":"16"}])",
                                  NotConvertible("kt450::LogEvent", "$[1].eventType")),
  });
}

TEST(JsonReading, RequiredMembers) {
  const auto hub = JsonChannel::Hub();
  Check({
      Read<CalibrateCommand>("{}", Missing("kt450::CalibrateCommand", "'altitude'")),
      Read<CalibrateCommand>(R"({"altitude":null})", NotConvertible("std::int32_t", "$.altitude")),
      Read<CalibrateCommand>(R"({"Altitude":120,"height":5})", R"({"altitude":120})"),
      Read<EndServiceCommand>(R"({"serviceTime":"2024-03-05T14:07:09"})",
                              Missing("kt450::EndServiceCommand", "'variant'")),
      Read<EndServiceCommand>(R"({"serviceTime":"2024-03-05T14:07:09","variant":null})",
                              R"({"serviceTime":"2024-03-05T14:07:09"})"),
      Read<EndServiceCommand>(R"({"variant":1})",
                              Missing("kt450::EndServiceCommand", "'serviceTime'")),
      Read<EndServiceCommand>(R"({"pincode":1})",
                              Missing("kt450::EndServiceCommand", "'serviceTime', 'variant'")),
      Read<EndServiceCommand>("{}", Missing("kt450::EndServiceCommand", "'serviceTime', 'variant'"),
                              hub),
      Read<EndServiceCommand>("{}", Missing("kt450::EndServiceCommand", "'ServiceTime', 'Variant'"),
                              JsonChannel::Defaults()),
      Read<EndServiceCommand>(R"({"ServiceTime":"2024-03-05","VARIANT":2})",
                              R"({"serviceTime":"2024-03-05T00:00:00","variant":2})"),
      Read<EndServiceCommand>(R"({"serviceTime":null,"variant":1})",
                              NotConvertible("kt450::DateTime", "$.serviceTime")),
      // a value that cannot be read is reported before what is missing
      Read<EndServiceCommand>(R"({"pincode":"x"})", NotConvertible("std::int16_t", "$.pincode")),
      // inside a settings document as well
      Read<CommandCollection>(R"({"endServiceCommand":{"serviceTime":"2024-03-05T14:07:09"}})",
                              Missing("kt450::EndServiceCommand", "'variant'")),
      Read<CommandCollection>(R"({"endServiceCommand":null})", "{}"),
  });
}

TEST(JsonReading, UnknownMembersAreSkippedWithTheirContent) {
  const std::string body =
      R"({"extra":{"a":[1,{"b":null}],"sensitivity":"x"},"sensitivity":2,"more":[[]],"n":1e999})";
  for (const auto channel : {JsonChannel::Http(), JsonChannel::Hub()}) {
    EXPECT_EQ(Outcome<SetGyroscopeCommand>(body, channel), R"({"sensitivity":2})");
  }
}

TEST(JsonReading, EmptyObjectsReadAsDefaults) {
  Check({
      Read<DiagnosticsCommand>("{}", R"({"shouldBuzz":false,"shouldRelay":false})"),
      Read<SetConfigurationCommand>("{}", "{}"),
      Read<SetConditionsCommand>("{}", "{}"),
      Read<SetDetailsCommand>("{}", "{}"),
      Read<V1Data>("{}", "{}"),
      Read<V1Data>(R"({"standardSettings":null,"oldSettings":null})", "{}"),
      Read<CommandCollection>("{}", "{}"),
      Read<Settings>(
          R"({"lastService":{"pincode":9}})",
          R"({"lastService":{"pincode":9,"overridePincodeTime":0,"overridePincodeActive":false}})"),
  });
}

TEST(JsonReading, SettingsDocumentFrames) {
  Check({
      Read<TypeData>(R"({"data":[1]})", R"({"data":[1]})"),
      Read<TypeData>(R"({"type":"Buffer"})", R"({"type":"Buffer","data":[]})"),
      Read<TypeData>(R"({"type":null,"data":[]})", R"({"data":[]})"),
      // the import turns data into bytes; it cannot turn null into any
      Read<TypeData>(R"({"type":"Buffer","data":null})",
                     NotConvertible("std::vector<std::int32_t>", "$.data")),
      Read<TypeData>(R"({"data":[null]})", NotConvertible("std::int32_t", "$.data[0]")),
      Read<TypeData>(R"({"data":[1.0]})", NotConvertible("std::int32_t", "$.data[0]")),
      // no limit to 0..255 here, and a null entry is the import's to judge
      Read<V1Data>(R"({"standardSettings":[null,{"data":[300,-1]}]})",
                   R"({"standardSettings":[null,{"data":[300,-1]}]})"),
  });
}

TEST(JsonReading, ABodyOfNullReadsAsNothingInItsOptionalForm) {
  EXPECT_FALSE(ReadJson<std::optional<CalibrateCommand>>("null", JsonChannel::Http()).has_value());
  EXPECT_FALSE(ReadJson<std::optional<V1Data>>(" null\n", JsonChannel::Http()).has_value());
  const auto command =
      ReadJson<std::optional<CalibrateCommand>>(R"({"altitude":5})", JsonChannel::Http());
  ASSERT_TRUE(command.has_value());
  EXPECT_EQ(command->Altitude, 5);
}

TEST(JsonReading, TextThatIsNotStandardJson) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"sensitivity":2,})", "syntax error at byte 17"},
      {"[1,]", "syntax error at byte 3"},
      {"/*c*/{}", "syntax error at byte 0"},
      {"{} // c", "extra data at byte 3"},
      {"{} {}", "extra data at byte 3"},
      {"", "incomplete JSON at byte 0"},
      {"{", "incomplete JSON at byte 1"},
      {R"({"a":})", "syntax error at byte 5"},
      {"{\"a\":\"\xFF\"}", "syntax error at byte 6"},
      {"{'sensitivity':2}", "syntax error at byte 1"},
      {"NaN", "syntax error at byte 0"},
  };
  for (const auto& [json, reason] : cases) {
    EXPECT_EQ(Outcome<SetGyroscopeCommand>(json),
              "error: The JSON text could not be read: " + reason + ".")
        << json;
  }
}

TEST(JsonReading, NestingUpToSixtyFourLevels) {
  // the object itself is the first level
  const auto nested = [](int arrays) {
    return R"({"sensitivity":1,"deep":)" + std::string(arrays, '[') + std::string(arrays, ']') +
           "}";
  };
  EXPECT_EQ(Outcome<SetGyroscopeCommand>(nested(63)), R"({"sensitivity":1})");
  EXPECT_EQ(Outcome<SetGyroscopeCommand>(nested(64)),
            "error: The JSON text could not be read: too deep at byte 87.");
  EXPECT_THROW(ReadJson<V1Data>(std::string(100000, '['), JsonChannel::Http()), JsonReadException);
}

TEST(JsonReading, ALeadingByteOrderMarkIsSkipped) {
  EXPECT_EQ(Outcome<SetGyroscopeCommand>("\xEF\xBB\xBF{\"sensitivity\":2}"),
            R"({"sensitivity":2})");
  EXPECT_EQ(Outcome<SetGyroscopeCommand>("{\"sensitivity\":2}\xEF\xBB\xBF"),
            "error: The JSON text could not be read: extra data at byte 17.");
}

// The hub hands over the arguments of an invocation already parsed.
TEST(JsonReading, HubArgumentsFromParsedValues) {
  const boost::json::value arguments =
      ParseJson(R"(["SendMessageToClient",null,45,"2024-03-05T14:07:09","45",1.5])");
  const auto& a = arguments.as_array();
  const auto hub = JsonChannel::Hub();
  EXPECT_EQ(ReadJsonValue<std::string>(a[0], hub), "SendMessageToClient");
  EXPECT_FALSE(ReadJsonValue<std::optional<std::string>>(a[1], hub).has_value());
  EXPECT_EQ(ReadJsonValue<std::optional<std::int32_t>>(a[2], hub), 45);
  EXPECT_EQ(ReadJsonValue<std::optional<DateTime>>(a[3], hub),
            DateTime::Create(2024, 3, 5, 14, 7, 9));
  EXPECT_THROW(ReadJsonValue<std::optional<std::int32_t>>(a[4], hub), JsonReadException);
  EXPECT_THROW(ReadJsonValue<std::optional<std::int32_t>>(a[5], hub), JsonReadException);
  EXPECT_THROW(ReadJsonValue<std::string>(a[2], hub), JsonReadException);
}

}  // namespace
}  // namespace kt450
