// Firmware upload and boot-loader recovery on the simulated interlock, in real
// time: the banner as the boot loader sends it, the image as it arrives, the
// restart, and the details writes that follow an update.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/desktop_kt450_factory.hpp"
#include "sim/simulator.hpp"
#include "tests/device/run_async.hpp"
#include "tests/model/recording_logger.hpp"

namespace kt450 {
namespace {

using namespace std::chrono_literals;

Bytes Image(std::size_t size) {
  Bytes image(size);
  for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>(i * 13 + 5);
  return image;
}

class RealTimeFirmware : public ::testing::Test {
 protected:
  void Start(sim::Config config) {
    simulator_ = std::make_unique<sim::Simulator>(std::move(config));
    simulator_->Start();
    ::setenv("KT450_SERIAL_PORTS", simulator_->PortPath().c_str(), 1);
  }

  void TearDown() override {
    if (scope_) Run(scope_->DisposeAsync());
  }

  template <typename T>
  T Run(Awaitable<T> operation) {
    return testing::RunFor(io_, std::move(operation), 90s);
  }

  void Note(std::string_view step, std::optional<int> percentage) {
    // The percentages of a step are many and depend on timing: one line each.
    const std::string text(step);
    if (percentage && !steps_.empty() && steps_.back() == text + " %") return;
    steps_.push_back(percentage ? text + " %" : text);
  }

  // The details writes the simulator received.
  std::size_t DetailsWrites() const {
    const auto transcript = simulator_->Transcript();
    return static_cast<std::size_t>(
        std::count_if(transcript.begin(), transcript.end(), [](const sim::TranscriptEntry& entry) {
          return entry.direction == sim::Direction::Received &&
                 entry.kind == sim::EntryKind::Frame && entry.bytes.size() > 1 &&
                 entry.bytes[1] == 0x51;
        }));
  }

  boost::asio::io_context io_;
  std::shared_ptr<RecordingLogger> logger_ = std::make_shared<RecordingLogger>();
  std::unique_ptr<sim::Simulator> simulator_;
  std::shared_ptr<IKT450Scope> scope_;
  std::vector<std::string> steps_;
};

TEST_F(RealTimeFirmware, AnUpdateUploadsTheImageAndWritesTheIdentityBack) {
  sim::Config config;
  config.identity.unit = sim::kHandset;
  config.identity.model = sim::kModelOled;
  config.identity.firmwareMinor = 14;
  config.identity.handsetSerial = "HS246810";
  config.firmwareAfterUpload = std::make_pair(std::uint8_t{4}, std::uint8_t{15});
  Start(config);
  DesktopKT450Factory factory(logger_);
  scope_ =
      Run(factory.CreateScopeAsync([](std::string_view, std::optional<std::string_view>) {}, {}));
  ASSERT_NE(scope_, nullptr);
  const Bytes image = Image(40000);  // two seconds on the line

  Run(scope_->UpdateFirmwareAsync(
      image, [this](std::string_view step, std::optional<int> p) { Note(step, p); }, {}));

  const sim::Config stored = simulator_->Snapshot();
  EXPECT_EQ(stored.firmwareImage, image);
  EXPECT_EQ(scope_->FirmwareVersion().VersionMinor, 15);
  // Before 4.16 the variant goes out twice and the serial numbers once, then
  // the pairing: the interlock ends with what it had.
  EXPECT_EQ(DetailsWrites(), 4u);
  EXPECT_EQ(stored.identity.programVariant, 1);
  EXPECT_EQ(stored.identity.handsetSerial, "HS246810");
  EXPECT_EQ(scope_->Details(), (Details{"HS246810", "CB000001", KT450Variant::Handset,
                                        ProgramVariant::Offender, Change::Pairing}));
  EXPECT_EQ(scope_->Model(), kt450::Model::OLED);
  std::vector<std::string> expected{"FwUpdateStarted", "InitializingRecoveryMode",
                                    "FwUpdateUploading %", "FwUpdateVerifying", "RebootDevice"};
  for (int i = 0; i < 4; ++i) {
    expected.push_back("SettingDetails");
    expected.push_back("DetailsSet");
  }
  EXPECT_EQ(steps_, expected);
  for (const auto& line : logger_->lines) {
    EXPECT_NE(line.level, LogLevel::Error) << line.messageTemplate << ": " << line.error;
  }
}

TEST_F(RealTimeFirmware, ARecoveryBringsBackAnInterlockThatHangsInItsBootLoader) {
  sim::Config config;
  config.startInBootLoader = true;
  config.identity.controlboxSerial = "CB777777";
  Start(config);
  DesktopKT450Factory factory(logger_);
  const Bytes image = Image(30000);
  std::vector<std::string> ports;

  scope_ = Run(factory.RecoverInterlock(
      image, simulator_->PortPath(),
      [&](std::string_view step, std::optional<std::string_view> port, std::optional<int> p) {
        if (port) ports.emplace_back(*port);
        Note(step, p);
      },
      {}));

  ASSERT_NE(scope_, nullptr);
  EXPECT_EQ(ports, std::vector<std::string>{simulator_->PortPath()});
  EXPECT_EQ(simulator_->Snapshot().firmwareImage, image);
  EXPECT_EQ(scope_->Details().ControlboxSerialNumber, "CB777777");
  EXPECT_EQ(scope_->Details().Variant, KT450Variant::Controlbox);
  EXPECT_EQ(scope_->Model(), kt450::Model::FND);
  // The countdown and the upload report under one step text.
  EXPECT_EQ(steps_, (std::vector<std::string>{"SearchingForInterlockOn", "FirmwareRecoveryTipThree",
                                              "InitializingRecoveryMode",
                                              "InitializingRecoveryMode %", "RebootDevice"}));
  EXPECT_EQ(DetailsWrites(), 0u);

  // The session answers on the recovered port.
  Run(scope_->LoadDiagnosticsAsync({}, [](std::string_view) {}, {}));
  EXPECT_TRUE(scope_->Diagnostics());
}

}  // namespace
}  // namespace kt450
