#include "model/frames.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "model/buffers.hpp"
#include "model/checksum.hpp"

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

// The payload a builder lays out and the length byte the table gives must
// agree, or the interlock reads a frame of the wrong size.
TEST(FrameTable, BuiltFramesCarryTheTablesHeaderAndLength) {
  const struct {
    std::string name;
    Bytes frame;
    const Frames::Request& request;
  } cases[] = {
      {"details", Buffers::GetDetailsFrame(), Frames::GetDetails.Request},
      {"info", Buffers::GetInfoFrame(), Frames::GetInfo.Request},
      {"type", Buffers::TypeQueryFrame(), Frames::TypeQuery.Request},
      {"reboot", Buffers::RebootFrame(), Frames::Reboot},
      {"configuration", Buffers::GetConfigurationFrame(), Frames::GetConfiguration.Request},
      {"conditions", Buffers::GetConditionsFrame(), Frames::GetConditions.Request},
      {"options", Buffers::GetAlternativesFrame(), Frames::GetAlternatives.Request},
      {"last service", Buffers::GetLastServiceFrame(), Frames::GetLastService.Request},
      {"gyroscope", Buffers::GetGyroscopeFrame(), Frames::GetGyroscope.Request},
      {"read log", Buffers::ReadLogFrame(), Frames::ReadLog},
      {"delete log", Buffers::DeleteLogFrame(), Frames::DeleteLog},
      {"boot loader", Buffers::EnterBootLoaderFrame(), Frames::EnterBootLoader},
      {"language result", Buffers::GetLanguageResultFrame(), Frames::GetLanguageResult.Request},
      {"language version",
       ChecksumHelper::AppendChecksum(Buffers::LanguageVersionQuery()),
       Frames::GetLanguageVersion.Request},
      {"diagnostics", Buffers::GetDiagnosticsCommand(true, false), Frames::GetDiagnostics.Request},
      {"set time", Buffers::GetSetTimeBuffer(DateTime::Create(2024, 3, 5)), Frames::SetTime},
      {"set details", Buffers::GetSetDetailsCommand("HS123456", "CB654321",
                                                    ProgramVariant::Commercial, Change::None),
       Frames::SetDetails},
      {"set conditions", Buffers::GetSetConditionCommand(SetConditionsCommand{
                             .Mode = Mode::Normal,
                             .TimeRetest = 1,
                             .Bypass = 2,
                             .NoPower = 3,
                             .RetestRefuse = 4,
                             .RetestFail = 5,
                             .StartFail = 6,
                             .CalibrationLevel = std::nullopt,
                             .TimeRetest2 = std::nullopt,
                             .AllowedTimeBlock = std::nullopt,
                             .Gprs = std::nullopt,
                             .RetestRequiredAfterEngineIsTurnedOff = std::nullopt,
                             .NeedBreathTestDuringOverridePeriod = std::nullopt}),
       Frames::SetConditions},
      {"set gyroscope",
       Buffers::GetSetGyroCommand(SetGyroscopeCommand{.Sensitivity = GyroscopeSensitivity::Hard}),
       Frames::SetGyroscope},
      {"set language version", Buffers::GetSetLanguageVersionCommand(1, 2),
       Frames::SetLanguageVersion},
      {"start calibration", Buffers::GetStartCalibrationCommand(0), Frames::StartCalibration},
      {"calibration acknowledgement",
       Buffers::GetCalibrationStatusResponse(DateTime::Create(2024, 3, 5)),
       Frames::CalibrationStatusResponse},
      {"language pack block", Buffers::GetUpdateLanguagePackCommands(Bytes(3, 0x41)).at(0),
       Frames::UpdateLanguagePack.Request},
  };
  for (const auto& c : cases) {
    ASSERT_GE(c.frame.size(), Frames::HeaderLength) << c.name;
    EXPECT_EQ(c.frame[0], Frames::StartByte) << c.name;
    EXPECT_EQ(c.frame[1], c.request.Identifier) << c.name;
    EXPECT_EQ(c.frame[2], c.request.PayloadLength) << c.name;
    EXPECT_EQ(c.frame.size(),
              Frames::HeaderLength + c.request.PayloadLength + Frames::ChecksumLength)
        << c.name;
    EXPECT_TRUE(ChecksumHelper::IsModbusChecksumComplete(c.frame)) << c.name;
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
