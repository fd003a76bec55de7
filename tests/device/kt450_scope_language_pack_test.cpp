// The language-pack upload: the blocks and their pace, the reports, the
// confirmation and result checks, the version written and cached, the reboot;
// then the gates and the failures.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "tests/device/session_fixture.hpp"

namespace kt450::fake {
namespace {

using namespace std::chrono_literals;

const Bytes GetLanguageResult{0x02, 0xD4, 0x00, 0x00, 0x8F};

Bytes Confirmation() { return sim::MakeFrame(0xD1, Bytes{0x01}); }
Bytes LanguageResult(std::uint8_t result) { return sim::MakeFrame(0xD4, Bytes{result}); }

// The upload frame of block `index` of `count`: both numbers little-endian,
// then the block, zero-filled to 128 bytes.
Bytes Block(std::uint32_t index, std::uint32_t count, const Bytes& pack) {
  Bytes payload;
  for (const std::uint32_t value : {index, count}) {
    for (int shift = 0; shift < 32; shift += 8) payload.push_back(std::uint8_t(value >> shift));
  }
  const std::size_t start = index * 128;
  payload.insert(payload.end(), pack.begin() + start,
                 pack.begin() + std::min(pack.size(), start + 128));
  payload.resize(136, 0x00);
  return sim::MakeFrame(0xD1, payload);
}

// A pack file: the version bytes, then `length` bytes of pack.
Bytes PackFile(std::uint8_t major, std::uint8_t minor, std::size_t length) {
  Bytes file{major, minor};
  for (std::size_t i = 0; i < length; ++i) file.push_back(std::uint8_t(i * 7 + 3));
  return file;
}

// The reboot at the end of an upload on a handset, and its re-read.
std::vector<Call> RebootOfHandset() {
  return {Write(frames::Reboot, 1000ms),     Delay(2000ms),
          ReadQuiet(2000ms, true),           Flush(),
          Write(frames::GetDetails, 2000ms), ReadCrc(22, 3000ms),
          Write(frames::GetInfo, 2000ms),    ReadCrc(10, 3000ms),
          Write(frames::TypeQuery, 1000ms),  ReadCrc(4, 2000ms)};
}

class LanguagePackTest : public SessionFixture {
 protected:
  // An OLED handset whose pack version is already cached as 1.0 and that
  // answers the reboot's re-read.
  std::shared_ptr<KT450Scope> OpenOled(std::uint8_t minor,
                                       kt450::Model model = kt450::Model::OLED) {
    const sim::Identity identity = Unit(KT450Variant::Handset, 4, minor);
    auto scope = Open(identity, model);
    if (minor >= 14 && model == kt450::Model::OLED) {
      Cache(*scope, sim::MakeFrame(0xD3, Bytes{0x01, 0x00}),
            [](KT450Scope& s, StepProgress p) { return s.LoadLanguagePackVersionAsync(p, {}); });
    }
    line_->AlwaysAnswer(frames::GetDetails, DetailsReply(identity));
    line_->AlwaysAnswer(frames::GetInfo, InfoReply(identity));
    line_->AlwaysAnswer(frames::TypeQuery, TypeReply(kt450::Model::OLED));
    return scope;
  }

  // Notes each report with the number of frames written before it.
  PercentageProgress IndexedReports() {
    return [this](std::string_view step, std::optional<int> percentage) {
      const auto writes = std::count_if(line_->transcript.begin(), line_->transcript.end(),
                                        [](const Call& c) { return c.kind == Call::Kind::Write; });
      reports_.push_back({std::string(step), percentage, writes});
    };
  }

  struct Report {
    std::string step;
    std::optional<int> percentage;
    long writesBefore;
  };
  std::vector<Report> reports_;
};

struct UploadCase {
  const char* name;
  std::uint8_t minor;
  std::size_t packLength;  // after the two version bytes
  std::vector<std::string> steps;
};
void PrintTo(const UploadCase& c, std::ostream* os) { *os << c.name; }

class LanguagePackUploadTest : public LanguagePackTest,
                               public ::testing::WithParamInterface<UploadCase> {};

TEST_P(LanguagePackUploadTest, SendsTheBlocksThenConfirmsStoresTheVersionAndReboots) {
  const UploadCase& c = GetParam();
  const auto scope = OpenOled(c.minor);
  const Bytes file = PackFile(0x0A, 0x03, c.packLength);
  const Bytes pack(file.begin() + 2, file.end());
  line_->Answer(Confirmation());
  line_->AnswerTo(GetLanguageResult, LanguageResult(1));

  Run(scope->UpdateLanguagePackAsync(file, PercentSteps(), {}));

  std::vector<Call> expected;
  const auto count = static_cast<std::uint32_t>((pack.size() + 127) / 128);
  for (std::uint32_t i = 0; i < count; ++i) {
    expected.push_back(Write(Block(i, count, pack), 45ms));
    expected.push_back(Delay(31ms));
  }
  expected.push_back(ReadCrc(4, 3000ms));
  if (c.minor >= 17) {
    expected.push_back(Write(GetLanguageResult, 1000ms));
    expected.push_back(ReadCrc(6, 1000ms));
  }
  expected.push_back(Write(sim::MakeFrame(0xD2, Bytes{0x0A, 0x03}), 2000ms));
  const auto reboot = RebootOfHandset();
  expected.insert(expected.end(), reboot.begin(), reboot.end());
  EXPECT_EQ(line_->transcript, expected);
  EXPECT_EQ(steps_, c.steps);
  EXPECT_EQ(scope->LanguageVersion(), (LanguageVersion{10, 3}));
  EXPECT_EQ(Logged(LogLevel::Information).front(), "Updating language pack");
  EXPECT_EQ(FindLog("Unable to send reboot signal"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Packs, LanguagePackUploadTest,
                         ::testing::Values(
                             // No block at all: the confirmation is still awaited.
                             UploadCase{"VersionOnly",
                                        17,
                                        0,
                                        {"FwUpdatePreparing", "InstallingLanguagePack 100",
                                         "LanguagePackIsUpToDate"}},
                             // 0 of 0 frames is not a number, reported as 0.
                             UploadCase{"OneBlock",
                                        17,
                                        100,
                                        {"FwUpdatePreparing", "InstallingLanguagePack 0",
                                         "InstallingLanguagePack 100", "LanguagePackIsUpToDate"}},
                             // The second frame would need a step of 1 to be reported.
                             UploadCase{"TwoBlocks",
                                        17,
                                        129,
                                        {"FwUpdatePreparing", "InstallingLanguagePack 0",
                                         "InstallingLanguagePack 100", "LanguagePackIsUpToDate"}},
                             // Before 4.17 the interlock has no result to ask for.
                             UploadCase{"WithoutResultCheck",
                                        16,
                                        300,
                                        {"FwUpdatePreparing", "InstallingLanguagePack 0",
                                         "InstallingLanguagePack 100", "LanguagePackIsUpToDate"}}),
                         [](const auto& info) { return info.param.name; });

// Whether some reporting step from 15 to 29 divides `index`.
bool OnSomeStep(long index) {
  for (int step = 15; step <= 29; ++step) {
    if (index % step == 0) return true;
  }
  return false;
}

TEST_F(LanguagePackTest, ReportsAnIrregularSubsetOfTheFramesWithTheirShareOfTheUpload) {
  const auto scope = OpenOled(18);
  // 3001 frames: frame i is i/30 per cent of the way, except where the
  // division in double precision falls just short of a whole number. Which
  // frames are reported is drawn afresh by every upload, so several uploads
  // make it likely that one of those frames is among them.
  const std::map<long, int> fallsShort{{870, 28}, {1710, 56}, {1740, 57}};
  for (int upload = 0; upload < 10; ++upload) {
    SCOPED_TRACE("upload " + std::to_string(upload));
    Forget();
    reports_.clear();
    line_->Answer(Confirmation());
    line_->AnswerTo(GetLanguageResult, LanguageResult(1));

    Run(scope->UpdateLanguagePackAsync(PackFile(1, 2, 3001 * 128), IndexedReports(), {}));

    ASSERT_GE(reports_.size(), 4u);
    EXPECT_EQ(reports_.front().step, "FwUpdatePreparing");
    EXPECT_EQ(reports_.back().step, "LanguagePackIsUpToDate");
    const Report& last = reports_[reports_.size() - 2];
    EXPECT_EQ(last.step, "InstallingLanguagePack");
    EXPECT_EQ(last.percentage, 100);
    EXPECT_EQ(last.writesBefore, 3001);

    std::vector<long> indices;
    for (std::size_t r = 1; r + 2 < reports_.size(); ++r) {
      const Report& report = reports_[r];
      const long index = report.writesBefore - 1;
      SCOPED_TRACE("frame " + std::to_string(index));
      EXPECT_EQ(report.step, "InstallingLanguagePack");
      EXPECT_TRUE(OnSomeStep(index));
      const auto shortfall = fallsShort.find(index);
      EXPECT_EQ(report.percentage, shortfall == fallsShort.end() ? index / 30 : shortfall->second);
      if (!indices.empty()) {
        EXPECT_GT(index, indices.back());
      }
      indices.push_back(index);
    }
    ASSERT_FALSE(indices.empty());
    EXPECT_EQ(indices.front(), 0);
    // A step drawn once for the whole upload would report its multiples only.
    bool oneStep = false;
    for (int step = 15; step <= 29; ++step) {
      oneStep |= std::all_of(indices.begin(), indices.end(),
                             [step](long index) { return index % step == 0; });
    }
    EXPECT_FALSE(oneStep);
  }
}

TEST_F(LanguagePackTest, ARebootThatGoesWrongStillEndsTheUploadWithTheVersionCached) {
  const auto scope = Open(Unit(KT450Variant::Handset, 4, 17), kt450::Model::OLED);
  line_->Answer(Confirmation());
  line_->AnswerTo(GetLanguageResult, LanguageResult(1));

  EXPECT_EQ(Failure(scope->UpdateLanguagePackAsync(PackFile(2, 5, 10), PercentSteps(), {})), "");

  EXPECT_EQ(scope->LanguageVersion(), (LanguageVersion{2, 5}));
  EXPECT_NE(FindLog("Unable to send reboot signal"), nullptr);
}

struct FailureCase {
  const char* name;
  std::uint8_t minor;
  kt450::Model model;
  std::size_t fileLength;
  std::function<void(FakeLine&)> script;
  std::string error;
  std::size_t blocksSent;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class LanguagePackFailureTest : public LanguagePackTest,
                                public ::testing::WithParamInterface<FailureCase> {};

TEST_P(LanguagePackFailureTest, FailsWithoutWritingOrCachingTheVersion) {
  const FailureCase& c = GetParam();
  const auto scope = OpenOled(c.minor, c.model);
  const auto cached = scope->LanguageVersion();
  c.script(*line_);

  EXPECT_EQ(Failure(scope->UpdateLanguagePackAsync(Bytes(c.fileLength, 0x01), PercentSteps(), {})),
            c.error);

  EXPECT_EQ(scope->LanguageVersion(), cached);
  const auto blocks =
      std::count_if(line_->transcript.begin(), line_->transcript.end(), [](const Call& call) {
        return call.kind == Call::Kind::Write && call.frame.size() > 1 && call.frame[1] == 0xD1;
      });
  EXPECT_EQ(blocks, static_cast<long>(c.blocksSent));
  for (const Call& call : line_->transcript) {
    EXPECT_NE(call.frame, sim::MakeFrame(0xD2, Bytes{0x01, 0x01}));
    EXPECT_NE(call.frame, frames::Reboot);
  }
  if (c.blocksSent == 0) {
    EXPECT_TRUE(line_->transcript.empty());
    EXPECT_TRUE(steps_.empty());
  }
}

const std::function<void(FakeLine&)> NoScript = [](FakeLine&) {};

INSTANTIATE_TEST_SUITE_P(
    Failures, LanguagePackFailureTest,
    ::testing::Values(
        FailureCase{"FirmwareBefore414", 13, kt450::Model::OLED, 300, NoScript,
                    "kt450::NotSupportedException: LanguagePack is only available in version 4.14 "
                    "and later",
                    0},
        FailureCase{"FirmwareGateFirst", 13, kt450::Model::FND, 300, NoScript,
                    "kt450::NotSupportedException: LanguagePack is only available in version 4.14 "
                    "and later",
                    0},
        FailureCase{"NotOled", 18, kt450::Model::FND, 300, NoScript,
                    "kt450::NotSupportedException: LanguagePack is only available for OLED devices",
                    0},
        FailureCase{
            "NoVersionBytes", 18, kt450::Model::OLED, 1, NoScript,
            "kt450::ArgumentOutOfRangeException: Specified argument was out of the range of "
            "valid values.",
            0},
        FailureCase{"BlockNotTaken", 18, kt450::Model::OLED, 300,
                    [](FakeLine& line) {
                      auto& writes = line.ports[FakeLine::DefaultPort].writes;
                      writes.push_back(Reply::Data({}));
                      writes.push_back(Reply::Silence());
                    },
                    "kt450::TaskCanceledException: A task was canceled.", 2},
        FailureCase{"ConfirmationOfAnotherCommand", 18, kt450::Model::OLED, 300,
                    [](FakeLine& line) { line.Answer(sim::MakeFrame(0xD2, Bytes{0x01})); },
                    "kt450::InterlockReadException: No success message received after language "
                    "pack update",
                    3},
        FailureCase{"ConfirmationTooLong", 18, kt450::Model::OLED, 300,
                    [](FakeLine& line) {
                      line.Answer(sim::MakeFrame(0xD1, Bytes{0x01, 0x00}));
                    },
                    "kt450::InterlockReadException: No success message received after language "
                    "pack update",
                    3},
        FailureCase{"NoConfirmation", 18, kt450::Model::OLED, 300, NoScript,
                    "kt450::TaskCanceledException: A task was canceled.", 3},
        FailureCase{"ResultNotVerified", 17, kt450::Model::OLED, 300,
                    [](FakeLine& line) {
                      line.Answer(Confirmation()).AnswerTo(GetLanguageResult, LanguageResult(0));
                    },
                    "kt450::InterlockReadException: Unable to verify the lang result", 3},
        FailureCase{"ResultOfWrongLength", 17, kt450::Model::OLED, 300,
                    [](FakeLine& line) {
                      line.Answer(Confirmation())
                          .AnswerTo(GetLanguageResult, sim::MakeFrame(0xD4, Bytes{1, 1}));
                    },
                    "kt450::InterlockReadException: Wrong buffer length for ParseGetLangResult, "
                    "expected: 6, actual: 7",
                    3}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kt450::fake
