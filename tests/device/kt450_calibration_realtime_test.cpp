// Calibrations on the simulated interlock, in real time over its
// pseudo-terminal: the frames of each firmware's length as the line chunks
// them, the acknowledgements and echoes the interlock receives while the read
// goes on, and the reboot after the last phase.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "device/kt450_scope.hpp"
#include "device/serial_port_medium.hpp"
#include "model/errors.hpp"
#include "sim/simulator.hpp"
#include "tests/device/run_async.hpp"
#include "tests/model/recording_logger.hpp"

namespace kt450 {
namespace {

using namespace std::chrono_literals;

struct CalibrationRun {
  const char* name;
  std::uint8_t minor;
  std::uint16_t finalDensity;
  std::string failure;  // empty: calibrated
};

void PrintTo(const CalibrationRun& c, std::ostream* os) { *os << c.name; }

class RealTimeCalibration : public ::testing::TestWithParam<CalibrationRun> {
 protected:
  void SetUp() override {
    sim::Config config;
    config.identity.unit = sim::kHandset;
    config.identity.firmwareMinor = GetParam().minor;
    config.timing.calibrationInterval = 100ms;
    config.calibration = {
        {3, 500, 1, 8, 0}, {3, 1200, 2, 8, 0}, {3, GetParam().finalDensity, 3, 8, 0}};
    simulator_ = std::make_unique<sim::Simulator>(config);
    simulator_->Start();
  }

  void TearDown() override {
    if (scope_) Run(scope_->DisposeAsync());
  }

  template <typename T>
  T Run(Awaitable<T> operation) {
    return testing::RunFor(io_, std::move(operation), 60s);
  }

  // The received frames with this identifier, as the simulator saw them.
  std::vector<sim::TranscriptEntry> Received(std::uint8_t identifier) const {
    std::vector<sim::TranscriptEntry> frames;
    for (const auto& entry : simulator_->Transcript()) {
      if (entry.direction == sim::Direction::Received && entry.kind == sim::EntryKind::Frame &&
          entry.bytes.size() > 1 && entry.bytes[1] == identifier) {
        frames.push_back(entry);
      }
    }
    return frames;
  }

  boost::asio::io_context io_;
  std::shared_ptr<RecordingLogger> logger_ = std::make_shared<RecordingLogger>();
  std::unique_ptr<sim::Simulator> simulator_;
  std::shared_ptr<KT450Scope> scope_;
};

TEST_P(RealTimeCalibration, RunsThePhasesAndRebootsTheInterlock) {
  const CalibrationRun& c = GetParam();
  auto medium = Run(SerialPortMedium::CreateAsync(simulator_->PortPath(), {}));
  scope_ = Run(KT450Scope::CreateAsync(
      medium, logger_, [](std::string_view, std::optional<std::string_view>) {}, {}));
  if (c.minor >= 13) Run(scope_->LoadConditionsAsync([](std::string_view) {}, {}));

  std::vector<CalibrationStatus> statuses;
  std::vector<int> secondsLeft;
  std::vector<CalibrationResult> results;
  std::string failure;
  try {
    Run(scope_->CalibrateAsync(
        {1000},
        [&](const CalibrationStatus& status, int seconds) {
          statuses.push_back(status);
          secondsLeft.push_back(seconds);
        },
        [&](const CalibrationResult& result) { results.push_back(result); }, {}));
  } catch (const Exception& error) {
    failure = error.what();
  }

  EXPECT_EQ(failure, c.failure);
  EXPECT_EQ(simulator_->Snapshot().calibrationPressure, 898);
  // Every status comes within a second of the phase's start; the statuses
  // after an accepted result come before the next phase begins.
  EXPECT_EQ(secondsLeft, (std::vector<int>{43, 43, 43, 0, 0, 0, 0, 0, 0}));
  ASSERT_EQ(statuses.size(), 9u);
  EXPECT_EQ(statuses[0].HandsetTemperature, 25);
  EXPECT_EQ(statuses[8].WorkingMode, CalibrationEnums::WorkingMode::Calibration);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[1].Density, 1200);
  EXPECT_EQ(results[2].Phase, CalibrationPhase::C);

  // The interlock heard back about everything before it was told to restart.
  const Bytes rebootFrame{0x02, 0x84, 0x00, 0x00, 0xB3};
  const auto reboot = simulator_->WaitFor(
      [&](const sim::TranscriptEntry& entry) {
        return entry.direction == sim::Direction::Received && entry.bytes == rebootFrame;
      },
      0ms);
  ASSERT_TRUE(reboot.has_value());
  const auto acknowledgements = Received(0x21);
  const auto echoes = Received(0x16);
  ASSERT_EQ(acknowledgements.size(), 9u);
  ASSERT_EQ(echoes.size(), 3u);
  EXPECT_EQ(acknowledgements.front().note, "acknowledgement");
  EXPECT_EQ(echoes.back().note, "echo");
  EXPECT_LT(echoes.back().time, reboot->time);
  EXPECT_EQ(scope_->FirmwareVersion().VersionMinor, c.minor);
  for (const auto& line : logger_->lines) {
    EXPECT_NE(line.messageTemplate, "Unable to send reboot signal") << line.error;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Firmware, RealTimeCalibration,
    ::testing::Values(CalibrationRun{"Statuses19Bytes", 4, 500, ""},
                      CalibrationRun{"Statuses27BytesWithConditions", 18, 550, ""},
                      CalibrationRun{"FinalDensityOutOfBounds", 12, 700,
                                     "Density was not within bounds. 450-550. Actual: 700"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kt450
