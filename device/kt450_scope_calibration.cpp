// Calibration of the alcohol sensor. Once the start frame is on its way the
// interlock streams status frames, which are acknowledged, and one result
// frame per phase, which is echoed back and tested against density bounds.
// Whatever happens after the start frame, the interlock is rebooted at the end:
// a calibration that stopped half-way leaves it in calibration mode.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <exception>
#include <string>
#include <utility>

#include "device/command_validators.hpp"
#include "device/kt450_scope.hpp"
#include "device/log_failure.hpp"
#include "device/validation.hpp"
#include "model/buffers.hpp"
#include "model/checksum.hpp"
#include "model/enum_extensions.hpp"
#include "model/errors.hpp"
#include "model/frames.hpp"
#include "model/log_message.hpp"
#include "model/saturating.hpp"
#include "model/version.hpp"

namespace kt450 {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// A phase lasts about this long after the start frame, and after a phase's
// result until the next phase's statuses begin.
constexpr auto FirstPhaseLength = 44s;
constexpr auto NextPhaseLength = 48s;
constexpr double LongestEstimate = 44.0;

constexpr int EmptyReadsUntilLost = 3;

using TimeOfDay = DateTime::TickDuration;
constexpr TimeOfDay Day = std::chrono::hours(24);

TimeOfDay TimeOfDayAfter(const DateTime& now, TimeOfDay offset) {
  return (now.TimeOfDay() + offset) % Day;
}

struct DensityBounds {
  int low;
  int high;

  bool Contains(std::uint16_t density) const { return low <= density && density <= high; }
  void Check(std::uint16_t density) const {
    if (Contains(density)) return;
    throw InterlockCalibrationException("Density was not within bounds. " + std::to_string(low) +
                                        "-" + std::to_string(high) +
                                        ". Actual: " + std::to_string(density));
  }
};

// Phases A and B only have to be plausible.
constexpr DensityBounds PhaseBounds{100, 1500};

// The final phase's range scales with the sensor's calibration level; the
// products are taken in single precision, as the factor is.
DensityBounds FinalPhaseBounds(const std::optional<Conditions>& conditions) {
  const float factor = EnumExtensions::GetCalibrationFactor(
      conditions ? conditions->CalibrationLevel : std::nullopt);
  const float low = factor * 450.0f;
  const float high = factor * 550.0f;
  return {SaturatingToInt32(low), SaturatingToInt32(high)};
}

void Validate(const CalibrateCommandValidator& validator, const CalibrateCommand& command,
              const CancellationToken& token) {
  try {
    validator.ValidateAndThrow(command, token);
  } catch (const OperationCanceledException&) {
    std::throw_with_nested(TaskCanceledException("Task was canceled"));
  }
}

Awaitable<void> WriteFrame(std::shared_ptr<ICommunicationMedium> medium, Bytes frame,
                           CancellationToken token) {
  co_await medium->WriteAsync(std::move(frame), Frames::CalibrationStatusResponse.WriteLimit,
                              std::move(token));
}

Awaitable<void> FlushPort(std::shared_ptr<ICommunicationMedium> medium, CancellationToken token) {
  co_await medium->FlushAsync(std::move(token));
}

// What one calibration keeps between the chunks of its read. OnChunk runs
// inside the medium's read loop and must never wait: the frames it sends back
// are started on the executor and left to finish on their own.
class CalibrationListener {
 public:
  struct Context {
    asio::any_io_executor executor;
    std::shared_ptr<ICommunicationMedium> medium;
    const Parser& parser;
    const IClock& clock;
    ILogger* logger;
    CancellationToken token;
  };

  CalibrationListener(Context context, int expectedSize, DensityBounds finalBounds,
                      CalibrationStatusCallback statusCallback,
                      CalibrationResultCallback resultCallback)
      : context_(std::move(context)),
        expectedSize_(expectedSize),
        finalBounds_(finalBounds),
        statusCallback_(std::move(statusCallback)),
        resultCallback_(std::move(resultCallback)) {}

  // The start frame has been written: the first phase begins.
  void Begin() {
    deadline_ = TimeOfDayAfter(context_.clock.Now(), FirstPhaseLength);
    consecutiveEmpty_ = 0;
    received_.clear();
  }

  // True once the final phase's result was within bounds.
  bool OnChunk(ByteSpan chunk) {
    if (chunk.empty()) {
      LogMessage(context_.logger, LogLevel::Debug, "Empty buffer received");
      if (++consecutiveEmpty_ >= EmptyReadsUntilLost) {
        throw InterlockCalibrationException("Lost connection to the interlock");
      }
      return false;
    }
    consecutiveEmpty_ = 0;
    received_.insert(received_.end(), chunk.begin(), chunk.end());

    // More than a frame's worth that never formed one: a chunk that starts a
    // status frame begins the collection afresh.
    const std::uint8_t identifier = chunk.size() > 1 ? chunk[1] : 0;
    if (static_cast<int>(received_.size()) > expectedSize_ &&
        identifier == Frames::CalibrationStatus.Identifier) {
      Acknowledge();
      received_.assign(chunk.begin(), chunk.end());
    }
    if (!ChecksumHelper::IsModbusChecksumComplete(received_)) return false;

    const Bytes frame = received_;
    LogMessage(context_.logger, LogLevel::Debug, "{Buffer}", FormatBytes(frame, ", "));

    CalibrationStatus status;
    if (context_.parser.TryParseCalibrationStatus(frame, status)) {
      received_.clear();
      Acknowledge();
      statusCallback_(status, SecondsLeft());
      return false;
    }
    CalibrationResult result;
    if (context_.parser.TryParseCalibrationResult(frame, result)) {
      received_.clear();
      deadline_ = context_.clock.Now().TimeOfDay();
      resultCallback_(result);
      Start(WriteFrame(context_.medium, frame, context_.token));
      Start(FlushPort(context_.medium, context_.token));
      if (result.Phase == CalibrationPhase::C) {
        finalBounds_.Check(result.Density);
        completed_ = true;
        return true;
      }
      PhaseBounds.Check(result.Density);
      deadline_ = TimeOfDayAfter(context_.clock.Now(), NextPhaseLength);
      return false;
    }
    // Dropped once told of: kept, it would sit in front of every frame that
    // follows and hide them, a final result among them, until a status chunk
    // happened to start the collection afresh.
    LogMessage(context_.logger, LogLevel::Warning,
               "Received command that is not result nor status {command}",
               FormatBytes(frame, ", "));
    received_.clear();
    return false;
  }

  // The final phase's result arrived within bounds.
  bool Completed() const { return completed_; }

 private:
  // The interlock waits for these, not for their outcome; a lost
  // acknowledgement shows as the next status.
  void Start(Awaitable<void> operation) {
    asio::co_spawn(context_.executor, std::move(operation), [](const std::exception_ptr&) {});
  }

  void Acknowledge() {
    Start(WriteFrame(context_.medium, Buffers::GetCalibrationStatusResponse(context_.clock.Now()),
                     context_.token));
    Start(FlushPort(context_.medium, context_.token));
  }

  // The deadline is only a time of day: a difference below zero is a wrap
  // past midnight, and anything beyond a phase's length means the deadline
  // has passed (or a new phase has not begun yet).
  int SecondsLeft() const {
    TimeOfDay left = deadline_ - context_.clock.Now().TimeOfDay();
    if (left < TimeOfDay::zero()) left += Day;
    double seconds = std::chrono::duration<double>(left).count();
    if (seconds > LongestEstimate) seconds = 0;
    return SaturatingToInt32(seconds);
  }

  Context context_;
  int expectedSize_;
  DensityBounds finalBounds_;
  CalibrationStatusCallback statusCallback_;
  CalibrationResultCallback resultCallback_;
  Bytes received_;
  int consecutiveEmpty_ = 0;
  TimeOfDay deadline_{};
  bool completed_ = false;
};

}  // namespace

int KT450Scope::GetCalibrationBufferSize(const kt450::FirmwareVersion& firmwareVersion) {
  for (const auto& [minor, length] : Frames::CalibrationStatusLengths) {
    if (VersionExtensions::GreaterOrEqualTo(4, minor, firmwareVersion.VersionMajor,
                                            firmwareVersion.VersionMinor)) {
      return length;
    }
  }
  throw NotSupportedException("Calibration is not supported for devices older than 4.04");
}

Awaitable<void> KT450Scope::CalibrateAsync(CalibrateCommand command,
                                           CalibrationStatusCallback statusCallback,
                                           CalibrationResultCallback resultCallback,
                                           CancellationToken token) {
  LogMessage(logger_.get(), LogLevel::Information, "Begin calibration with Command '{Command}'",
             command);
  const auto entry = co_await lock_.LockAsync(token);
  const CalibrateCommandValidator validator(*this);
  LogMessage(logger_.get(), LogLevel::Information,
             "Transformed calibration with Command '{Command}'", command);
  Validate(validator, command, token);

  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  CalibrationListener listener({executor, medium_, parser_, *clock_, logger_.get(), token},
                               GetCalibrationBufferSize(firmwareVersion_),
                               FinalPhaseBounds(conditions_), std::move(statusCallback),
                               std::move(resultCallback));
  Bytes start = Buffers::GetStartCalibrationCommand(command.Altitude);

  std::exception_ptr failure;
  try {
    co_await medium_->WriteAsync(std::move(start), Frames::StartCalibration.WriteLimit, token);
    listener.Begin();
    co_await medium_->ReadUntilCancelled(
        Frames::CalibrationStreamLimit,
        [&listener](ByteSpan chunk) { return listener.OnChunk(chunk); }, token);
    // The read also ends quietly when the hour has passed; without the final
    // result the sensor is not calibrated. A client that cancelled knows.
    if (!listener.Completed() && !token.IsCancellationRequested()) {
      throw InterlockCalibrationException("Calibration did not complete");
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    LogFailure(logger_.get(), LogLevel::Error, failure, "Some error occured when calibrating");
  }
  // Also after a cancellation: the interlock must leave calibration mode.
  co_await InternalRebootAsync(CancellationToken::None());
  if (failure) std::rethrow_exception(failure);
}

}  // namespace kt450
