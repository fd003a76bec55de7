// The language-pack upload and the event log on the simulated interlock, in
// real time: what the interlock keeps of an upload paced on a real line, the
// log stream ended by a silent line, and the delete's reports while the
// interlock is busy erasing.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/parser.hpp"
#include "sim/record_payloads.hpp"
#include "tests/device/realtime_fixture.hpp"

namespace kt450 {
namespace {

using namespace std::chrono_literals;
using testing::Since;

class RealTimeProcedure : public RealTimeFixture {
 protected:
  std::shared_ptr<IKT450Scope> Connect(const sim::Config& config) {
    Start(config);
    auto scope = RealTimeFixture::Connect();
    steps_.clear();
    return scope;
  }

  PercentageProgress Reports() {
    return [this](std::string_view step, std::optional<int> percentage) {
      steps_.push_back(std::string(step) + (percentage ? " " + std::to_string(*percentage) : ""));
    };
  }

  void ExpectNoErrorLogged() const {
    for (const auto& line : logger_->lines) {
      EXPECT_NE(line.level, LogLevel::Error) << line.messageTemplate << ": " << line.error;
    }
  }
};

sim::Config OledHandset() {
  sim::Config config;
  config.identity.unit = sim::kHandset;
  config.identity.model = sim::kModelOled;
  config.identity.firmwareMinor = 18;
  return config;
}

TEST_F(RealTimeProcedure, TheInterlockKeepsTheUploadedPackAndItsVersion) {
  const auto scope = Connect(OledHandset());
  ASSERT_NE(scope, nullptr);
  ASSERT_EQ(scope->Model(), kt450::Model::OLED);
  Bytes file{0x02, 0x07};
  for (int i = 0; i < 300; ++i) file.push_back(static_cast<std::uint8_t>(i * 13));
  const std::size_t mark = simulator_->TranscriptSize();

  const auto start = testing::Clock::now();
  Run(scope->UpdateLanguagePackAsync(file, Reports(), {}));

  // Three blocks, each followed by its pause, then the reboot's quiet wait.
  EXPECT_GE(Since(start), 3 * 31ms + 2000ms + 2000ms);
  const sim::Config stored = simulator_->Snapshot();
  Bytes pack(file.begin() + 2, file.end());
  pack.resize(3 * 128, 0x00);
  EXPECT_EQ(stored.languagePack, pack);
  EXPECT_EQ(stored.languageVersion.major, 0x02);
  EXPECT_EQ(stored.languageVersion.minor, 0x07);
  EXPECT_EQ(scope->LanguageVersion(), (LanguageVersion{2, 7}));
  const Bytes rebootFrame{0x02, 0x84, 0x00, 0x00, 0xB3};
  EXPECT_TRUE(simulator_->WaitForReceived(rebootFrame, 0ms, mark));
  ASSERT_GE(steps_.size(), 4u);
  EXPECT_EQ(steps_.front(), "FwUpdatePreparing");
  EXPECT_EQ(steps_[1], "InstallingLanguagePack 0");
  EXPECT_EQ(steps_[steps_.size() - 2], "InstallingLanguagePack 100");
  EXPECT_EQ(steps_.back(), "LanguagePackIsUpToDate");
  ExpectNoErrorLogged();
}

TEST_F(RealTimeProcedure, TheLogStreamEndsWhenTheLineFallsSilent) {
  sim::Config config;
  config.log.clear();
  for (std::uint8_t i = 0; i < 120; ++i) {
    config.log.push_back({sim::DateBytes{24, 4, 1, 8, std::uint8_t(i % 60), 0},
                          std::uint8_t(16 + i % 30), i, std::uint8_t(i / 2)});
  }
  const auto scope = Connect(config);
  ASSERT_NE(scope, nullptr);

  const auto start = testing::Clock::now();
  std::optional<std::vector<Log::Row>> read;
  const auto readLog = [&]() -> Awaitable<void> {
    read = (co_await scope->LoadLogHistoryAsync(Reports(), {})).Rows;
  };
  Run(readLog());

  // Three silent seconds after the stream, then the read that ends it.
  EXPECT_GE(Since(start), 3000ms);
  EXPECT_EQ(read, Parser().ParseLog(sim::EncodeLogStream(config.log)).Rows);
  ASSERT_GE(steps_.size(), 2u);
  EXPECT_EQ(steps_.back(), " 100");
  for (const auto& step : steps_) EXPECT_EQ(step.front(), ' ') << step;
  ExpectNoErrorLogged();
}

TEST_F(RealTimeProcedure, TheDeleteReportsWhileTheInterlockErases) {
  sim::Config config;
  // Busy beyond the wait after the delete frame, so that the ping has to try
  // again and the reports cycle.
  config.timing.busyAfterWrite = 3500ms;
  const auto scope = Connect(config);
  ASSERT_NE(scope, nullptr);

  const auto start = testing::Clock::now();
  Run(scope->DeleteLogHistoryAsync(Reports(), {}));

  // The wait, the ping until the interlock is free, the quiet drain.
  EXPECT_GE(Since(start), 3500ms + 3000ms);
  EXPECT_TRUE(simulator_->Snapshot().log.empty());
  ASSERT_GE(steps_.size(), 3u);
  for (std::size_t i = 0; i + 1 < steps_.size(); ++i) {
    EXPECT_EQ(steps_[i], " " + std::to_string(i % 10 * 10));
  }
  EXPECT_EQ(steps_.back(), " 0");
  ExpectNoErrorLogged();
}

}  // namespace
}  // namespace kt450
