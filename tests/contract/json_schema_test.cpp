// The schemas of the API description against what the channels actually
// write and require.

#include "contract/json_schema.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <string>
#include <vector>

#include "contract/json_contract.hpp"

namespace kt450 {
namespace {

namespace json = boost::json;

std::vector<std::string> Keys(const json::object& object) {
  std::vector<std::string> keys;
  for (const auto& entry : object) keys.emplace_back(entry.key());
  return keys;
}

// Every member written, nulls included, under the HTTP channel's names.
template <typename T>
std::vector<std::string> WrittenMembers() {
  JsonChannel everything = JsonChannel::Http();
  everything.OmitNullMembers = false;
  return Keys(json::parse(WriteJson(T{}, everything)).as_object());
}

template <typename T>
json::object Schema() {
  return json::parse(JsonSchema<T>(JsonChannel::Http())).as_object();
}

template <typename T>
void ExpectPropertiesAsWritten(const char* name) {
  SCOPED_TRACE(name);
  const json::object schema = Schema<T>();
  EXPECT_EQ(schema.at("type"), "object");
  EXPECT_EQ(Keys(schema.at("properties").as_object()), WrittenMembers<T>());
}

TEST(JsonSchema, NamesEveryMemberAsTheChannelWritesIt) {
  ExpectPropertiesAsWritten<CalibrateCommand>("CalibrateCommand");
  ExpectPropertiesAsWritten<DiagnosticsCommand>("DiagnosticsCommand");
  ExpectPropertiesAsWritten<EndServiceCommand>("EndServiceCommand");
  ExpectPropertiesAsWritten<SetAlternativesCommand>("SetAlternativesCommand");
  ExpectPropertiesAsWritten<SetConditionsCommand>("SetConditionsCommand");
  ExpectPropertiesAsWritten<SetConfigurationCommand>("SetConfigurationCommand");
  ExpectPropertiesAsWritten<SetDetailsCommand>("SetDetailsCommand");
  ExpectPropertiesAsWritten<SetGyroscopeCommand>("SetGyroscopeCommand");
  ExpectPropertiesAsWritten<CommandCollection>("CommandCollection");
  ExpectPropertiesAsWritten<V1Data>("V1Data");
}

TEST(JsonSchema, ListsTheRequiredMembersAndMarksWhatMayBeAbsent) {
  EXPECT_EQ(Schema<CalibrateCommand>().at("required"), json::parse(R"(["altitude"])"));
  const json::object endService = Schema<EndServiceCommand>();
  EXPECT_EQ(endService.at("required"), json::parse(R"(["serviceTime","variant"])"));
  const json::object& members = endService.at("properties").as_object();
  EXPECT_EQ(members.at("serviceTime"), json::parse(R"({"type":"string","format":"date-time"})"));
  EXPECT_EQ(members.at("variant"),
            json::parse(R"({"type":"integer","format":"int32","nullable":true})"));
  EXPECT_EQ(members.at("overridePincodeActive"),
            json::parse(R"({"type":"boolean","nullable":true})"));
  EXPECT_FALSE(Schema<SetDetailsCommand>().contains("required"));
  EXPECT_EQ(Schema<SetDetailsCommand>().at("properties").at("handsetSerialNumber"),
            json::parse(R"({"type":"string","nullable":true})"));
  EXPECT_EQ(Schema<DiagnosticsCommand>().at("properties").at("shouldBuzz"),
            json::parse(R"({"type":"boolean"})"));
}

}  // namespace
}  // namespace kt450
