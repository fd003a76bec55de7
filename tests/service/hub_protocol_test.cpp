#include "service/hub/hub_protocol.hpp"

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include <optional>
#include <string>
#include <vector>

namespace kt450::service::hub {
namespace {

using namespace std::string_literals;

struct SplitCase {
  const char* name;
  std::size_t maximum;
  std::vector<std::string> chunks;
  std::vector<std::string> records;
  bool withinLimit;
};

class RecordSplitting : public ::testing::TestWithParam<SplitCase> {};

TEST_P(RecordSplitting, JoinsAndSplitsRecordsWhateverTheChunks) {
  const SplitCase& c = GetParam();
  RecordSplitter splitter(c.maximum);
  std::vector<std::string> records;
  bool withinLimit = true;
  for (const std::string& chunk : c.chunks) {
    withinLimit = splitter.Append(chunk, records);
    if (!withinLimit) break;
  }
  EXPECT_EQ(records, c.records);
  EXPECT_EQ(withinLimit, c.withinLimit);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecordSplitting,
    ::testing::Values(
        SplitCase{"OneRecordOneChunk", 64, {"{\"type\":6}\x1e"}, {"{\"type\":6}"}, true},
        SplitCase{
            "RecordOverThreeChunks", 64, {"{\"ty", "pe\":", "6}\x1e"}, {"{\"type\":6}"}, true},
        SplitCase{"TwoRecordsOneChunk",
                  64,
                  {"a\x1e"
                   "b\x1e"},
                  {"a", "b"},
                  true},
        SplitCase{"RecordAndStartOfNext",
                  64,
                  {"a\x1e"
                   "b",
                   "c\x1e"},
                  {"a", "bc"},
                  true},
        SplitCase{"SeparatorAloneEndsRecord", 64, {"abc", "\x1e"}, {"abc"}, true},
        SplitCase{"EmptyRecord", 64, {"\x1e\x1e"}, {"", ""}, true},
        SplitCase{"NothingCompleteYet", 64, {"abc"}, {}, true},
        SplitCase{"RecordOfExactlyTheMaximum", 4, {"abcd\x1e"}, {"abcd"}, true},
        SplitCase{"CompleteRecordOverTheMaximum", 4, {"abcde\x1e"}, {}, false},
        SplitCase{"UnfinishedRecordOverTheMaximum", 4, {"abc", "de"}, {}, false},
        SplitCase{"RecordsBeforeAnOversizedOne",
                  4,
                  {"ab\x1e"
                   "abcde\x1e"},
                  {"ab"},
                  false},
        SplitCase{"ManySmallRecordsBeyondTheMaximumInTotal",
                  4,
                  {"ab\x1e"
                   "cd\x1e"
                   "ef\x1e"
                   "gh\x1e"},
                  {"ab", "cd", "ef", "gh"},
                  true}),
    [](const auto& info) { return std::string(info.param.name); });

struct HandshakeCase {
  const char* name;
  std::string request;
  std::optional<std::string> error;
};

class Handshake : public ::testing::TestWithParam<HandshakeCase> {};

TEST_P(Handshake, AcceptsJsonVersionsOneAndTwoOnly) {
  EXPECT_EQ(CheckHandshake(GetParam().request), GetParam().error);
}

const std::string Malformed = "An unexpected error occurred during connection handshake.";

INSTANTIATE_TEST_SUITE_P(
    Cases, Handshake,
    ::testing::Values(
        HandshakeCase{"Version1", R"({"protocol":"json","version":1})", std::nullopt},
        HandshakeCase{"Version2", R"({"protocol":"json","version":2})", std::nullopt},
        HandshakeCase{"SpacesAndOtherMembers",
                      R"( { "version" : 2, "protocol" : "json", "x":[1] } )", std::nullopt},
        HandshakeCase{"Version3", R"({"protocol":"json","version":3})",
                      "The server does not support version 3 of the 'json' protocol."},
        HandshakeCase{"Version0", R"({"protocol":"json","version":0})",
                      "The server does not support version 0 of the 'json' protocol."},
        HandshakeCase{"OtherProtocol", R"({"protocol":"messagepack","version":1})",
                      "Requested protocol 'messagepack' is not available."},
        HandshakeCase{"ProtocolNameIsExact", R"({"protocol":"JSON","version":1})",
                      "Requested protocol 'JSON' is not available."},
        HandshakeCase{"VersionAsString", R"({"protocol":"json","version":"1"})", Malformed},
        HandshakeCase{"VersionMissing", R"({"protocol":"json"})", Malformed},
        HandshakeCase{"ProtocolMissing", R"({"version":1})", Malformed},
        HandshakeCase{"AnInvocationFirst", R"({"type":1,"target":"x","arguments":[]})", Malformed},
        HandshakeCase{"NotAnObject", R"(["json",1])", Malformed},
        HandshakeCase{"NotJson", "protocol=json", Malformed},
        HandshakeCase{"TrailingComma", R"({"protocol":"json","version":1,})", Malformed}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ClientMessages, ReadsInvocationsWithAndWithoutAnId) {
  const ClientMessage blocking = ParseClientMessage(
      R"({"type":1,"headers":{"a":"b"},"invocationId":"7","target":"Send","arguments":[1,"x",null]})");
  EXPECT_EQ(blocking.type, 1);
  EXPECT_EQ(blocking.invocationId, "7");
  EXPECT_EQ(blocking.target, "Send");
  EXPECT_EQ(boost::json::serialize(blocking.arguments), R"([1,"x",null])");
  EXPECT_EQ(blocking.streamCount, 0u);

  for (const char* record : {R"({"type":1,"target":"Send","arguments":[]})",
                             R"({"type":1,"invocationId":null,"target":"Send","arguments":[]})"}) {
    const ClientMessage nonBlocking = ParseClientMessage(record);
    EXPECT_FALSE(nonBlocking.invocationId.has_value()) << record;
  }

  const ClientMessage streamed = ParseClientMessage(
      R"({"type":4,"invocationId":"8","target":"Send","arguments":[],"streamIds":["1","2"]})");
  EXPECT_EQ(streamed.type, 4);
  EXPECT_EQ(streamed.streamCount, 2u);
}

TEST(ClientMessages, ReadsOtherTypesByNumberOnly) {
  for (const auto& [record, type] : std::vector<std::pair<std::string, int>>{
           {R"({"type":6})", 6},
           {R"({"type":7,"error":"bye","allowReconnect":false})", 7},
           {R"({"type":5,"invocationId":"3"})", 5},
           {R"({"type":3,"invocationId":"3","result":1})", 3},
           {R"({"type":99,"anything":[{}]})", 99}}) {
    EXPECT_EQ(ParseClientMessage(record).type, type) << record;
  }
}

struct BadMessageCase {
  const char* name;
  std::string record;
  std::string error;
};

class BadClientMessage : public ::testing::TestWithParam<BadMessageCase> {};

TEST_P(BadClientMessage, IsAProtocolErrorThatSaysWhy) {
  try {
    ParseClientMessage(GetParam().record);
    FAIL() << "accepted " << GetParam().record;
  } catch (const ProtocolError& error) {
    EXPECT_EQ(std::string(error.what()), GetParam().error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadClientMessage,
    ::testing::Values(
        BadMessageCase{"NotJson", "{type:1}", "Message is not valid JSON."},
        BadMessageCase{"Empty", "", "Message is not valid JSON."},
        BadMessageCase{"Comment", "{\"type\":6 /* ping */}", "Message is not valid JSON."},
        BadMessageCase{"NotAnObject", "[6]", "Message is not a JSON object."},
        BadMessageCase{"NoType", R"({"target":"x"})", "Missing required property 'type'."},
        BadMessageCase{"TypeAsString", R"({"type":"1"})", "Expected 'type' to be of type Integer."},
        BadMessageCase{"TypeWithFraction", R"({"type":1.5})",
                       "Expected 'type' to be of type Integer."},
        BadMessageCase{"NoTarget", R"({"type":1,"arguments":[]})",
                       "Missing required property 'target'."},
        BadMessageCase{"TargetNotString", R"({"type":1,"target":5,"arguments":[]})",
                       "Expected 'target' to be of type String."},
        BadMessageCase{"NoArguments", R"({"type":1,"target":"x"})",
                       "Missing required property 'arguments'."},
        BadMessageCase{"ArgumentsNotArray", R"({"type":1,"target":"x","arguments":{}})",
                       "Expected 'arguments' to be of type Array."},
        BadMessageCase{"InvocationIdNotString",
                       R"({"type":1,"invocationId":7,"target":"x","arguments":[]})",
                       "Expected 'invocationId' to be of type String."},
        BadMessageCase{"StreamIdsNotArray",
                       R"({"type":1,"target":"x","arguments":[],"streamIds":"1"})",
                       "Expected 'streamIds' to be of type Array."},
        BadMessageCase{"DeeperThan64",
                       R"({"type":1,"target":"x","arguments":)" + std::string(64, '[') +
                           std::string(64, ']') + "}",
                       "Message is not valid JSON."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ServerMessages, AreWrittenExactlyAndEndInTheSeparator) {
  EXPECT_EQ(WriteHandshakeResponse(std::nullopt), "{}\x1e");
  EXPECT_EQ(WriteHandshakeResponse("Requested protocol 'x' is not available."),
            "{\"error\":\"Requested protocol 'x' is not available.\"}\x1e");
  EXPECT_EQ(
      WriteInvocation("SendMessageToClient", R"(["a",null,null,null])"),
      "{\"type\":1,\"target\":\"SendMessageToClient\",\"arguments\":[\"a\",null,null,null]}\x1e");
  EXPECT_EQ(WriteCompletion("12"), "{\"type\":3,\"invocationId\":\"12\"}\x1e");
  EXPECT_EQ(WriteErrorCompletion("12", "It failed."),
            "{\"type\":3,\"invocationId\":\"12\",\"error\":\"It failed.\"}\x1e");
  EXPECT_EQ(WritePing(), "{\"type\":6}\x1e");
  EXPECT_EQ(WriteClose(std::nullopt, false), "{\"type\":7}\x1e");
  EXPECT_EQ(WriteClose("Gone.", false), "{\"type\":7,\"error\":\"Gone.\"}\x1e");
  EXPECT_EQ(WriteClose("Gone.", true),
            "{\"type\":7,\"error\":\"Gone.\",\"allowReconnect\":true}\x1e");
}

TEST(ServerMessages, EscapeOnlyQuotesBackslashesAndControlCharacters) {
  for (const auto& [text, written] : std::vector<std::pair<std::string, std::string>>{
           {"plain", R"("plain")"},
           {"say \"hi\"", R"("say \"hi\"")"},
           {"C:\\port", R"("C:\\port")"},
           {"a\nb\rc\td\be\ff", R"("a\nb\rc\td\be\ff")"},
           {"\x01\x1f"s, R"("\u0001\u001F")"},
           {"it's <b>&+`", R"("it's <b>&+`")"},
           {"Prüfung °C €", R"("Prüfung °C €")"}}) {
    std::string out;
    AppendJsonString(out, text);
    EXPECT_EQ(out, written);
  }
}

TEST(Negotiate, ChoosesTheRequestedVersionUpToOne) {
  using Choice = std::variant<int, std::string>;
  for (const auto& [requested, choice] : std::vector<std::pair<std::optional<std::string>, Choice>>{
           {std::nullopt, 0},
           {"0", 0},
           {"1", 1},
           {"7", 1},
           {"-1",
            "The client requested version '-1', but the server does not support this version."},
           {"one", "The client requested an invalid protocol version 'one'"},
           {"1x", "The client requested an invalid protocol version '1x'"},
           {"", "The client requested an invalid protocol version ''"}}) {
    EXPECT_EQ(ChooseNegotiateVersion(requested), choice) << requested.value_or("(absent)");
  }
}

TEST(Negotiate, OffersWebSocketsWithBothFormatsAndATokenFromVersionOne) {
  EXPECT_EQ(WriteNegotiateResponse(0, "id0", "ignored"),
            R"({"negotiateVersion":0,"connectionId":"id0","availableTransports":)"
            R"([{"transport":"WebSockets","transferFormats":["Text","Binary"]}]})");
  EXPECT_EQ(
      WriteNegotiateResponse(1, "id1", "token1"),
      R"({"negotiateVersion":1,"connectionId":"id1","connectionToken":"token1",)"
      R"("availableTransports":[{"transport":"WebSockets","transferFormats":["Text","Binary"]}]})");
  EXPECT_EQ(WriteNegotiateError("No."), R"({"error":"No."})");
}

TEST(RequestTargets, YieldPathAndDecodedQueryParameters) {
  EXPECT_EQ(TargetPath("/kt-450/negotiate?negotiateVersion=1"), "/kt-450/negotiate");
  EXPECT_EQ(TargetPath("/kt-450"), "/kt-450");
  for (const auto& [target, id] : std::vector<std::pair<std::string, std::optional<std::string>>>{
           {"/kt-450?id=abc", "abc"},
           {"/kt-450?x=1&id=abc&y=2", "abc"},
           {"/kt-450?ID=abc", "abc"},
           {"/kt-450?id=a%2Bb%3D%3d+c", "a+b== c"},
           {"/kt-450?id=%zz%4", "%zz%4"},
           {"/kt-450?id=first&id=second", "first"},
           {"/kt-450?id=", ""},
           {"/kt-450?id", ""},
           {"/kt-450?idx=abc", std::nullopt},
           {"/kt-450", std::nullopt}}) {
    EXPECT_EQ(QueryParameter(target, "id"), id) << target;
  }
}

}  // namespace
}  // namespace kt450::service::hub
