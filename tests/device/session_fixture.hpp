#pragma once
// A session on the scripted line, with what a test checks afterwards: the
// exchanges, the step texts reported and the log lines written. Replies are
// laid out by the simulator's own encoders, so the codec under test does not
// check itself.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/kt450_scope.hpp"
#include "model/errors.hpp"
#include "model/to_string.hpp"
#include "sim/record_payloads.hpp"
#include "sim/wire_frames.hpp"
#include "tests/device/fake_medium.hpp"
#include "tests/device/run_async.hpp"
#include "tests/model/recording_logger.hpp"

namespace kt450::fake {

// Runs `operation` on `io` to its end and returns its result or rethrows its
// error. The clock is virtual, so a bound of real time only catches a hang.
template <typename T>
T RunToEnd(boost::asio::io_context& io, Awaitable<T> operation) {
  return testing::RunFor(io, std::move(operation), std::chrono::seconds(10));
}

// "TypeName: message" of the error `operation` ends with, or "" when it ends
// normally.
template <typename T>
std::string FailureOf(boost::asio::io_context& io, Awaitable<T> operation) {
  try {
    RunToEnd(io, std::move(operation));
  } catch (const Exception& error) {
    return std::string(error.TypeName()) + ": " + error.what();
  }
  return "";
}

// The fixed request frames, as the interlock expects them.
namespace frames {
inline const Bytes GetDetails{0x02, 0x40, 0x01, 0x01, 0x18, 0xC0};
inline const Bytes GetInfo{0x02, 0x46, 0x00, 0x60, 0xE2};
inline const Bytes TypeQuery{0x02, 0xE1, 0x00, 0x50, 0x98};
inline const Bytes Reboot{0x02, 0x84, 0x00, 0x00, 0xB3};
inline const Bytes GetConfiguration{0x02, 0x43, 0x00, 0x30, 0xE1};
inline const Bytes GetConditions{0x02, 0xE0, 0x00, 0xC0, 0x99};
inline const Bytes GetOptions{0x02, 0x42, 0x00, 0xA0, 0xE0};
inline const Bytes GetLastService{0x02, 0x45, 0x00, 0x90, 0xE2};
inline const Bytes GetGyroscope{0x02, 0x49, 0x00, 0x90, 0xE7};
inline const Bytes GetLanguageVersion{0x02, 0xD3, 0x00, 0x30, 0x8D};
}  // namespace frames

// The identity of the simulated unit.
inline sim::Identity Unit(KT450Variant unit, std::uint8_t major, std::uint8_t minor) {
  sim::Identity identity;
  identity.unit = static_cast<std::uint8_t>(unit);
  identity.firmwareMajor = major;
  identity.firmwareMinor = minor;
  return identity;
}

inline Bytes DetailsReply(const sim::Identity& identity) {
  return sim::MakeFrame(0x60, sim::DetailsPayload(identity, false));
}
inline Bytes InfoReply(const sim::Identity& identity) {
  return sim::MakeFrame(0x65, sim::InfoPayload(identity, true));
}
inline Bytes TypeReply(kt450::Model model) {
  const Bytes payload{static_cast<std::uint8_t>(model)};
  return sim::MakeFrame(0xE1, payload);
}

// Details and firmware version as the parsers read them from the replies above.
inline Details DetailsOf(const sim::Identity& identity) {
  return {identity.handsetSerial, identity.controlboxSerial,
          static_cast<KT450Variant>(identity.unit),
          static_cast<ProgramVariant>(identity.programVariant),
          static_cast<kt450::Change>(identity.change)};
}
inline FirmwareVersion FirmwareOf(const sim::Identity& identity) {
  const auto& date = identity.lastServiceDate;
  return {identity.firmwareMajor, identity.firmwareMinor,
          DateTime::Create(2000 + date.year, date.month, date.day, date.hour, date.minute),
          identity.density};
}

// The pause after a write and a ping that the interlock answers at once.
inline std::vector<Call> PauseAndPing(std::chrono::milliseconds pause) {
  using namespace std::chrono_literals;
  return {Delay(pause),       Delay(150ms),           Limit(10000ms), Write(frames::GetInfo, 150ms),
          ReadCrc(10, 150ms), ReadQuiet(100ms, false)};
}

inline std::vector<Call> WriteThenPing(Bytes frame, std::chrono::milliseconds timeout,
                                       std::chrono::milliseconds pause) {
  std::vector<Call> calls{Write(std::move(frame), timeout)};
  const auto ping = PauseAndPing(pause);
  calls.insert(calls.end(), ping.begin(), ping.end());
  return calls;
}

class SessionFixture : public ::testing::Test {
 public:
  // Progress callbacks that note each step as text.
  StepProgress Steps() {
    return [this](std::string_view step) { steps_.emplace_back(step); };
  }
  DateTimeProgress DatedSteps() {
    return [this](std::string_view step, std::optional<DateTime> time) {
      steps_.push_back(std::string(step) + (time ? " " + time->ToString() : ""));
    };
  }
  PercentageProgress PercentSteps() {
    return [this](std::string_view step, std::optional<int> percentage) {
      steps_.push_back(std::string(step) + (percentage ? " " + std::to_string(*percentage) : ""));
    };
  }
  PortProgress PortSteps() {
    return [this](std::string_view step, std::optional<std::string_view> port) {
      steps_.push_back(std::string(step) + (port ? " " + std::string(*port) : ""));
    };
  }

 protected:
  // A session that has already read this identity.
  std::shared_ptr<KT450Scope> Open(const sim::Identity& identity,
                                   kt450::Model model = kt450::Model::FND) {
    return std::make_shared<KT450Scope>(medium_, model, FirmwareOf(identity), DetailsOf(identity),
                                        logger_, clock_);
  }

  template <typename T>
  T Run(Awaitable<T> operation) {
    return RunToEnd(io_, std::move(operation));
  }
  template <typename T>
  std::string Failure(Awaitable<T> operation) {
    return FailureOf(io_, std::move(operation));
  }
  // Checks that `operation` ends with a task-cancelled error of its own text
  // that carries the cancellation which caused it.
  template <typename T>
  void ExpectOwnCancellation(Awaitable<T> operation, std::string_view message) {
    try {
      Run(std::move(operation));
      ADD_FAILURE() << "the operation ended normally";
    } catch (const TaskCanceledException& error) {
      EXPECT_EQ(std::string_view(error.what()), message);
      const auto* nested = dynamic_cast<const std::nested_exception*>(&error);
      ASSERT_NE(nested, nullptr);
      EXPECT_THROW(nested->rethrow_nested(), OperationCanceledException);
    }
  }

  // The message templates logged at `level`, in order.
  std::vector<std::string> Logged(LogLevel level) const {
    std::vector<std::string> lines;
    for (const auto& line : logger_->lines) {
      if (line.level == level) lines.push_back(line.messageTemplate);
    }
    return lines;
  }
  const RecordingLogger::Line* FindLog(std::string_view messageTemplate) const {
    for (const auto& line : logger_->lines) {
      if (line.messageTemplate == messageTemplate) return &line;
    }
    return nullptr;
  }

  // Loads a record so that the cache holds it, then forgets the exchange.
  void Cache(KT450Scope& scope, Bytes reply,
             const std::function<Awaitable<void>(KT450Scope&, StepProgress)>& load) {
    line_->Answer(std::move(reply));
    Run(load(scope, Steps()));
    Forget();
  }

  // Forgets what the setup of a test exchanged, reported and logged.
  void Forget() {
    line_->transcript.clear();
    steps_.clear();
    logger_->lines.clear();
  }

  boost::asio::io_context io_;
  std::shared_ptr<FakeLine> line_ = std::make_shared<FakeLine>();
  std::shared_ptr<FakeMedium> medium_ = std::make_shared<FakeMedium>(line_);
  std::shared_ptr<IClock> clock_{line_, &line_->clock};
  std::shared_ptr<RecordingLogger> logger_ = std::make_shared<RecordingLogger>();
  std::vector<std::string> steps_;
};

}  // namespace kt450::fake
