#include "model/frames.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kt450 {
namespace {

struct ExchangeCase {
  std::string name;
  const Frames::Exchange& exchange;
};

const std::vector<ExchangeCase>& Exchanges() {
  static const std::vector<ExchangeCase> cases{
      {"details", Frames::GetDetails},
      {"info", Frames::GetInfo},
      {"type", Frames::TypeQuery},
      {"configuration", Frames::GetConfiguration},
      {"conditions", Frames::GetConditions},
      {"options", Frames::GetAlternatives},
      {"last service", Frames::GetLastService},
      {"gyroscope", Frames::GetGyroscope},
      {"language version", Frames::GetLanguageVersion},
      {"diagnostics", Frames::GetDiagnostics},
      {"language result", Frames::GetLanguageResult},
      {"language pack", Frames::UpdateLanguagePack},
  };
  return cases;
}

// A floor above the shortest reply would let that reply arrive whole and the
// read still run into its time limit.
TEST(FrameTable, ReadFloorNeverExceedsTheShortestReply) {
  for (const auto& c : Exchanges()) {
    const auto lengths = c.exchange.Reply.Lengths.Values();
    ASSERT_FALSE(lengths.empty()) << c.name;
    const std::size_t shortest = *std::min_element(lengths.begin(), lengths.end());
    EXPECT_GT(c.exchange.Reply.MinimumLength, 0) << c.name;
    EXPECT_LE(static_cast<std::size_t>(c.exchange.Reply.MinimumLength), shortest) << c.name;
    EXPECT_GE(shortest, Frames::HeaderLength + Frames::ChecksumLength) << c.name;
  }
}

TEST(FrameTable, ReplyFitsByLengthAndIdentifier) {
  const struct {
    std::string name;
    const Frames::Reply& reply;
    std::size_t length;
    std::uint8_t identifier;
    bool fits;
  } cases[] = {
      {"details, first identifier", Frames::GetDetails.Reply, 24, 0x60, true},
      {"details, second identifier, longer reply", Frames::GetDetails.Reply, 26, 0xBB, true},
      {"details, a length between", Frames::GetDetails.Reply, 25, 0x60, false},
      {"details, an identifier of another reply", Frames::GetDetails.Reply, 24, 0x61, false},
      {"language pack confirmation", Frames::UpdateLanguagePack.Reply, 6, 0xD1, true},
      {"language pack confirmation, wrong identifier", Frames::UpdateLanguagePack.Reply, 6, 0xD2,
       false},
      {"language result takes any identifier", Frames::GetLanguageResult.Reply, 6, 0x00, true},
      {"language result, too long", Frames::GetLanguageResult.Reply, 7, 0x00, false},
  };
  for (const auto& c : cases) {
    Bytes frame(c.length, 0);
    frame[1] = c.identifier;
    EXPECT_EQ(c.reply.Fits(frame), c.fits) << c.name;
  }
}

}  // namespace
}  // namespace kt450
