// Firmware upload through the boot loader, and the recovery of an interlock
// that hangs in it. The boot loader speaks text lines ended by CR LF and takes
// the image length and the raw image; after the upload the interlock restarts
// and is polled with framed requests until it answers again.

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <cstdint>
#include <exception>
#include <optional>
#include <string_view>
#include <utility>

#include "device/as_tuple.hpp"
#include "device/kt450_helper.hpp"
#include "device/kt450_scope.hpp"
#include "device/log_failure.hpp"
#include "device/random_pause.hpp"
#include "model/buffers.hpp"
#include "model/errors.hpp"
#include "model/frames.hpp"
#include "model/log_message.hpp"
#include "model/saturating.hpp"
#include "model/version.hpp"

namespace kt450 {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// The boot loader takes the image's length, 32 bits little-endian, before the
// image.
constexpr std::int64_t ImageLengthBytes = 4;

// What the boot loader sends when it is ready for the image: one line of 33
// bytes, CR LF included, that starts with 'E'.
constexpr std::size_t BannerLength = 33;
constexpr std::uint8_t BannerStart = 'E';
// A recovering interlock may split its banner over two lines; what it sends in
// all up to this length still counts as the banner.
constexpr std::size_t RecoveryBannerLimit = 50;

// Watches the boot loader's text for its ready banner, chunk by chunk.
class BannerHandler {
 public:
  enum class Variant { Update, Recovery };

  BannerHandler(Variant variant, ILogger* logger, const PercentageProgress& progress)
      : variant_(variant), logger_(logger), progress_(progress) {}

  // True once the banner has been seen.
  bool OnChunk(ByteSpan chunk) {
    line_.insert(line_.end(), chunk.begin(), chunk.end());
    if (line_.size() < 2 || line_[line_.size() - 2] != '\r' || line_.back() != '\n') return false;
    if (line_.front() == BannerStart && line_.size() == BannerLength) {
      LogMessage(logger_, LogLevel::Information, "Correct buffer found");
      progress_("InitializingRecoveryMode", std::nullopt);
      return true;
    }
    LogMessage(logger_, LogLevel::Debug, "CRC found but with wrong length and command signifier");
    if (variant_ == Variant::Recovery) {
      if (line_.size() < BannerLength) return false;
      if (line_.size() <= RecoveryBannerLimit) return true;
    }
    line_.clear();
    return false;
  }

 private:
  Variant variant_;
  ILogger* logger_;
  const PercentageProgress& progress_;
  Bytes line_;
};

// Waits for the banner for at most `limit`. Without one the procedure goes on
// all the same: the boot loader may be ready without saying so.
Awaitable<void> AwaitBannerAsync(ICommunicationMedium& medium, BannerHandler::Variant variant,
                                 std::chrono::milliseconds limit, ILogger* logger,
                                 const PercentageProgress& progress,
                                 const CancellationToken& token) {
  BannerHandler banner(variant, logger, progress);
  co_await medium.ReadUntilCancelled(
      limit, [&banner](ByteSpan chunk) { return banner.OnChunk(chunk); }, token);
}

// A write that goes on while its caller reports progress; awaited afterwards.
class RunningWrite {
 public:
  explicit RunningWrite(const asio::any_io_executor& executor)
      : wake_(executor, asio::steady_timer::time_point::max()) {}

  static std::shared_ptr<RunningWrite> Start(const asio::any_io_executor& executor,
                                             Awaitable<void> write) {
    auto running = std::make_shared<RunningWrite>(executor);
    asio::co_spawn(executor, std::move(write), [running](std::exception_ptr error) {
      running->error_ = error;
      running->completed_ = true;
      running->wake_.cancel();
    });
    return running;
  }

  bool Completed() const { return completed_; }

  // Completes with the write; its error, if any, is raised here.
  Awaitable<void> Wait() {
    if (!completed_) co_await wake_.async_wait(AsTuple);
    if (error_) std::rethrow_exception(error_);
  }

 private:
  asio::steady_timer wake_;
  bool completed_ = false;
  std::exception_ptr error_;
};

// Whole seconds the length and the image take on the line, counting 8 bits a
// byte: the scale of the progress the clients are shown.
std::int64_t TransferSeconds(std::size_t imageLength) {
  return (ImageLengthBytes + static_cast<std::int64_t>(imageLength)) * 8 / Frames::BitsPerSecond;
}

// A byte takes more than 8 bits on the line (start and stop bit), so the
// progress scale above is short of the real line time, and for small
// images it is 0. Each upload write gets twice the real time, rounded up to
// whole seconds; that is never less than twice the progress scale.
std::chrono::seconds UploadWriteTimeout(std::size_t imageLength) {
  const std::int64_t lineBits =
      (ImageLengthBytes + static_cast<std::int64_t>(imageLength)) * Frames::LineBitsPerByte;
  const std::int64_t lineSeconds = (lineBits + Frames::BitsPerSecond - 1) / Frames::BitsPerSecond;
  return std::chrono::seconds(2 * lineSeconds);
}

Bytes LittleEndianLength(std::size_t imageLength) {
  const auto length = static_cast<std::uint32_t>(imageLength);
  return {static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
          static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24)};
}

// Sends the image length and then the image in one write, reporting `step`
// with the share of the transfer time that has passed while the write runs.
Awaitable<void> UploadAsync(ICommunicationMedium& medium, IClock& clock, Bytes image,
                            std::string_view step, const PercentageProgress& progress,
                            const CancellationToken& token) {
  const std::int64_t seconds = TransferSeconds(image.size());
  const std::chrono::milliseconds timeout = UploadWriteTimeout(image.size());
  co_await medium.WriteAsync(LittleEndianLength(image.size()), timeout, token);

  const auto write = RunningWrite::Start(co_await asio::this_coro::executor,
                                         medium.WriteAsync(std::move(image), timeout, token));
  const auto start = clock.Elapsed();
  const auto end = start + std::chrono::seconds(seconds);
  std::exception_ptr failure;
  try {
    while (!write->Completed()) {
      co_await clock.Delay(RandomPause(), token);
      const auto now = clock.Elapsed();
      const double elapsed = std::chrono::duration<double>(now - start).count();
      // A transfer time of 0 divides by zero: the share saturates to 100.
      const std::int32_t share = SaturatingToInt32(elapsed / static_cast<double>(seconds) * 100);
      progress(step, std::min(share, 100));
      if (now >= end || write->Completed()) break;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // The write is awaited on every way out, so that nothing else reaches the
  // line while it still runs.
  try {
    co_await write->Wait();
  } catch (...) {
    if (!failure) throw;
  }
  if (failure) std::rethrow_exception(failure);
}

// Polls the restarting interlock for its details, at most six times.
Awaitable<Details> ReadDetailsAfterRestartAsync(ICommunicationMedium& medium, const Parser& parser,
                                                ILogger* logger, IClock& clock,
                                                const CancellationToken& token) {
  constexpr int lastTry = 6;
  for (int tryNumber = 1;; ++tryNumber) {
    std::optional<Details> details;
    try {
      co_await medium.WriteAsync(Buffers::GetDetailsFrame(), Frames::GetDetails.Request.WriteLimit,
                                 token);
      details = parser.ParseDetails(co_await medium.ReadUntilQuietAsync(1s, false, token));
    } catch (...) {
      // Not up yet: the next try tells.
    }
    if (details) {
      LogMessage(logger, LogLevel::Information, "Reboot complete");
      co_return *details;
    }
    LogMessage(logger, LogLevel::Information, "Still pending reboot");
    if (tryNumber >= lastTry) throw InterlockStateException("Failed to reboot interlock");
    co_await clock.Delay(1000ms, token);
  }
}

// The firmware version of the interlock that has just answered the poll.
Awaitable<FirmwareVersion> ReadFirmwareAfterRestartAsync(ICommunicationMedium& medium,
                                                         const Parser& parser, IClock& clock,
                                                         KT450Variant unit,
                                                         const CancellationToken& token) {
  co_await clock.Delay(unit == KT450Variant::Controlbox ? 1000ms : 500ms, token);
  co_return parser.ParseInfo(
      co_await KT450Helper::ExchangeAsync(medium, Buffers::GetInfoFrame(), Frames::GetInfo, token));
}

SetDetailsCommand ProgramVariantOnly(ProgramVariant variant) {
  SetDetailsCommand command;
  command.ProgramVariant = variant;
  return command;
}

SetDetailsCommand SerialNumbersOnly(const Details& details) {
  SetDetailsCommand command;
  command.HandsetSerialNumber = details.HandsetSerialNumber;
  command.ControlboxSerialNumber = details.ControlboxSerialNumber;
  return command;
}

// Some firmware versions lose the serial numbers or the program variant in an
// update; they are written back from what the interlock held before. Before
// 4.16 the interlock takes a program variant only when it changes, so it is
// first set to the other one.
Awaitable<void> RestoreIdentityAsync(KT450Scope& scope, ILogger* logger, IClock& clock,
                                     const Details& before, const StepProgress& progress,
                                     const CancellationToken& token) {
  const Details& current = scope.Details();
  const FirmwareVersion& firmware = scope.FirmwareVersion();
  if (VersionExtensions::GreaterOrEqualTo(4, 16, firmware.VersionMajor, firmware.VersionMinor)) {
    if (current.HandsetSerialNumber == before.HandsetSerialNumber &&
        current.ControlboxSerialNumber == before.ControlboxSerialNumber &&
        current.ProgramVariant == before.ProgramVariant) {
      co_return;
    }
    LogMessage(logger, LogLevel::Information,
               "Handset, Controlbox or program type is not the same after update AND the device "
               "version is greater or equal to 4.16");
    LogMessage(logger, LogLevel::Information,
               "'{CurrentHandset}' - '{IntendedHandset}', '{CurrentControlbox}' - "
               "{IntendedControlBox}, {CurrentProgramType} - {IntendedProgramType}",
               current.HandsetSerialNumber, before.HandsetSerialNumber,
               current.ControlboxSerialNumber, before.ControlboxSerialNumber,
               current.ProgramVariant, before.ProgramVariant);
    LogMessage(logger, LogLevel::Information,
               "Resetting handset and controlbox serial number before update: {Handset}, "
               "{Controlbox}",
               before.HandsetSerialNumber, before.ControlboxSerialNumber);
    co_await scope.InternalSetDetailsAsync(ProgramVariantOnly(before.ProgramVariant), progress,
                                           token);
    co_await scope.InternalSetDetailsAsync(SerialNumbersOnly(before), progress, token);
    co_return;
  }
  LogMessage(logger, LogLevel::Information,
             "Re-affirm handset and controlbox serial number {Handset}, {Controlbox}",
             before.HandsetSerialNumber, before.ControlboxSerialNumber);
  const ProgramVariant other = before.ProgramVariant == ProgramVariant::Offender
                                   ? ProgramVariant::Commercial
                                   : ProgramVariant::Offender;
  co_await scope.InternalSetDetailsAsync(ProgramVariantOnly(other), progress, token);
  co_await clock.Delay(200ms, token);
  LogMessage(logger, LogLevel::Information, "Second set type");
  co_await scope.InternalSetDetailsAsync(ProgramVariantOnly(before.ProgramVariant), progress,
                                         token);
  co_await clock.Delay(200ms, token);
  co_await scope.InternalSetDetailsAsync(SerialNumbersOnly(before), progress, token);
}

}  // namespace

Awaitable<void> KT450Scope::UpdateFirmwareAsync(ByteSpan firmware, PercentageProgress progress,
                                                CancellationToken token) {
  LogMessage(logger_.get(), LogLevel::Information, "Updating interlock from version {Version}",
             firmwareVersion_);
  const auto entry = co_await lock_.LockAsync(token);
  const kt450::Details before = details_;
  Bytes image(firmware.begin(), firmware.end());

  co_await medium_->WriteAsync(Buffers::EnterBootLoaderFrame(), Frames::EnterBootLoader.WriteLimit,
                               token);
  progress("FwUpdateStarted", std::nullopt);
  co_await AwaitBannerAsync(*medium_, BannerHandler::Variant::Update, 5s, logger_.get(), progress,
                            token);
  co_await clock_->Delay(10ms, token);
  co_await UploadAsync(*medium_, *clock_, std::move(image), "FwUpdateUploading", progress, token);
  progress("FwUpdateVerifying", std::nullopt);
  LogMessage(logger_.get(), LogLevel::Information, "Rebooting interlock");
  progress("RebootDevice", std::nullopt);

  co_await WaitUntilReboot(*medium_, before.Variant, *clock_, token);
  details_ =
      co_await ReadDetailsAfterRestartAsync(*medium_, parser_, logger_.get(), *clock_, token);
  firmwareVersion_ =
      co_await ReadFirmwareAfterRestartAsync(*medium_, parser_, *clock_, details_.Variant, token);
  LogMessage(logger_.get(), LogLevel::Information, "New interlock version {Version}",
             firmwareVersion_);

  const StepProgress forward = [&progress](std::string_view step) { progress(step, std::nullopt); };
  // The update has already succeeded: an identity that cannot be written back
  // must not fail it.
  std::exception_ptr restoreFailure;
  try {
    co_await RestoreIdentityAsync(*this, logger_.get(), *clock_, before, forward, token);
  } catch (...) {
    restoreFailure = std::current_exception();
  }
  if (restoreFailure) {
    LogFailure(logger_.get(), LogLevel::Error, restoreFailure,
               "Unable to update serial numbers after update");
  }
  SetDetailsCommand pairing;
  pairing.Change = Change::Pairing;
  co_await InternalSetDetailsAsync(std::move(pairing), forward, token);

  model_ = co_await KT450Helper::ResolveModel(*medium_, parser_, details_.Variant, firmwareVersion_,
                                              token);
  Reset();
}

Awaitable<std::shared_ptr<KT450Scope>> KT450Scope::RecoverInterlock(
    ByteSpan firmware, std::shared_ptr<ICommunicationMedium> medium, PercentageProgress progress,
    std::shared_ptr<ILogger> logger, CancellationToken token, std::shared_ptr<IClock> clock) {
  LogMessage(logger.get(), LogLevel::Information, "Attempting interlock recovery");
  Bytes image(firmware.begin(), firmware.end());
  progress("FirmwareRecoveryTipThree", std::nullopt);
  co_await AwaitBannerAsync(*medium, BannerHandler::Variant::Recovery, 1h, logger.get(), progress,
                            token);
  for (int counter = 99; counter > 0; counter -= 10) {
    co_await clock->Delay(500ms, token);
    progress("InitializingRecoveryMode", counter);
  }
  co_await UploadAsync(*medium, *clock, std::move(image), "InitializingRecoveryMode", progress,
                       token);
  progress("RebootDevice", std::nullopt);
  LogMessage(logger.get(), LogLevel::Information, "Rebooting interlock");

  // Which unit hangs is not known: the longer wait of a control box serves both.
  co_await WaitUntilReboot(*medium, KT450Variant::Controlbox, *clock, token);
  const Parser parser(logger.get());
  kt450::Details details =
      co_await ReadDetailsAfterRestartAsync(*medium, parser, logger.get(), *clock, token);
  kt450::FirmwareVersion firmwareVersion =
      co_await ReadFirmwareAfterRestartAsync(*medium, parser, *clock, details.Variant, token);
  const kt450::Model model =
      co_await KT450Helper::ResolveModel(*medium, parser, details.Variant, firmwareVersion, token);
  co_return std::make_shared<KT450Scope>(std::move(medium), model, std::move(firmwareVersion),
                                         std::move(details), std::move(logger), std::move(clock));
}

}  // namespace kt450
