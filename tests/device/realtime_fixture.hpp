#pragma once
// Sessions opened through the factory on a simulated interlock, in real time:
// the simulator on its pseudo-terminal as the only serial port, the session
// the factory finds on it, and its disposal at the end of the test.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/desktop_kt450_factory.hpp"
#include "sim/simulator.hpp"
#include "tests/device/run_async.hpp"
#include "tests/model/recording_logger.hpp"

namespace kt450 {

class RealTimeFixture : public ::testing::Test {
 protected:
  void Start(const sim::Config& config) {
    simulator_ = std::make_unique<sim::Simulator>(config);
    simulator_->Start();
    ::setenv("KT450_SERIAL_PORTS", simulator_->PortPath().c_str(), 1);
  }

  // A session through the factory, as the service opens one; the steps of the
  // search are noted with their port.
  std::shared_ptr<IKT450Scope> Connect() {
    DesktopKT450Factory factory(logger_);
    EXPECT_EQ(factory.GetIdentifiers(), std::vector<std::string>{simulator_->PortPath()});
    scope_ = Run(factory.CreateScopeAsync(
        [this](std::string_view step, std::optional<std::string_view> port) {
          steps_.push_back(std::string(step) + (port ? " " + std::string(*port) : ""));
        },
        {}));
    return scope_;
  }

  void TearDown() override {
    if (scope_) Run(scope_->DisposeAsync());
  }

  template <typename T>
  T Run(Awaitable<T> operation) {
    return testing::RunFor(io_, std::move(operation), std::chrono::seconds(60));
  }

  boost::asio::io_context io_;
  std::shared_ptr<RecordingLogger> logger_ = std::make_shared<RecordingLogger>();
  std::unique_ptr<sim::Simulator> simulator_;
  std::shared_ptr<IKT450Scope> scope_;
  std::vector<std::string> steps_;
};

}  // namespace kt450
