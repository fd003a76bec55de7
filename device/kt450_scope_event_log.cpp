// The interlock's event log: reading it as one raw stream with an estimated
// percentage, and erasing it while the client sees that the interlock is
// busy.

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <utility>

#include "device/kt450_scope.hpp"
#include "device/random_pause.hpp"
#include "model/buffers.hpp"
#include "model/frames.hpp"
#include "model/log_message.hpp"
#include "model/saturating.hpp"

namespace kt450 {
namespace {

using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;

constexpr int EmptyChunksBeforeEnd = 3;
// Reports closer together than this tell the client nothing new.
constexpr int ReportDistance = 7;

// What one log read has seen of the stream so far. The medium hands it every
// chunk in order, an empty one for each second without data.
class LogStreamReader {
 public:
  LogStreamReader(ILogger* logger, const PercentageProgress& progress)
      : logger_(logger), progress_(progress) {}

  // True once the stream has ended.
  bool OnChunk(ByteSpan chunk) {
    if (!expectedSize_) TakeHeader(chunk);
    received_.insert(received_.end(), chunk.begin(), chunk.end());
    if (expectedSize_ && *expectedSize_ != 0) ReportProgress();
    if (emptyChunks_ >= EmptyChunksBeforeEnd) return true;
    if (chunk.empty()) ++emptyChunks_;
    return false;
  }

  // The whole stream, its size header and closing total included.
  const Bytes& Received() const { return received_; }

 private:
  // The size header may arrive split over several chunks.
  void TakeHeader(ByteSpan chunk) {
    const auto taken = std::min(Frames::LogSizeLength - header_.size(), chunk.size());
    header_.insert(header_.end(), chunk.begin(), chunk.begin() + taken);
    if (header_.size() < Frames::LogSizeLength) return;
    expectedSize_ = static_cast<std::int32_t>(LittleEndian32(header_));
    LogMessage(logger_, LogLevel::Information, "Expecting a log of size {Size}", *expectedSize_);
  }

  void ReportProgress() {
    // The received count includes the header and the total, so the estimate
    // ends a little above 100; the client never sees more than 100.
    const std::int32_t percentage = SaturatingToInt32(
        std::nearbyint(static_cast<double>(received_.size()) * 100.0 / *expectedSize_));
    if (std::int64_t{percentage} <= std::int64_t{lastPercentage_} + ReportDistance) return;
    lastPercentage_ = percentage;
    LogMessage(logger_, LogLevel::Information, "ReadLog completed an estimated {Percent}%",
               percentage);
    progress_("", std::min(percentage, 100));
  }

  ILogger* logger_;
  const PercentageProgress& progress_;
  Bytes header_;
  Bytes received_;
  int emptyChunks_ = 0;
  std::optional<std::int32_t> expectedSize_;
  std::int32_t lastPercentage_ = 0;
};

// The ping that waits for the interlock to finish erasing, run beside the
// reports. Its outcome is kept for the delete to raise once the reports end.
struct ErasePing {
  explicit ErasePing(const CancellationToken& token) : source(token) {}
  CancellationTokenSource source;
  bool done = false;
  std::exception_ptr error;
};

Awaitable<void> PingUntilErased(KT450Scope& scope, ErasePing& ping) {
  try {
    co_await scope.PingUntilResponse(30s, ping.source.Token());
  } catch (...) {
    ping.error = std::current_exception();
  }
  ping.done = true;
}

// Cycles 0, 10 ... 90 until the ping has ended, however it ends.
Awaitable<void> ReportWhileErasing(IClock& clock, const PercentageProgress& progress,
                                   ErasePing& ping, CancellationToken token) {
  try {
    for (int counter = 0; !ping.done; ++counter) {
      co_await clock.Delay(RandomPause(), token);
      progress("", (counter % 10) * 10);
    }
  } catch (...) {
    // The ping must not go on using the line once the delete has failed.
    ping.source.Cancel();
    throw;
  }
}

}  // namespace

Awaitable<Log> KT450Scope::LoadLogHistoryAsync(PercentageProgress progress,
                                               CancellationToken token) {
  LogMessage(logger_.get(), LogLevel::Information, "Loading log history");
  const auto entry = co_await lock_.LockAsync(token);
  co_await medium_->WriteAsync(Buffers::ReadLogFrame(), Frames::ReadLog.WriteLimit, token);
  LogStreamReader reader(logger_.get(), progress);
  co_await medium_->ReadUntilCancelled(
      Frames::LogStreamLimit, [&reader](ByteSpan chunk) { return reader.OnChunk(chunk); }, token);
  progress("", 100);
  co_return parser_.ParseLog(reader.Received());
}

Awaitable<void> KT450Scope::DeleteLogHistoryAsync(PercentageProgress progress,
                                                  CancellationToken token) {
  LogMessage(logger_.get(), LogLevel::Information, "Deleting log history");
  const auto entry = co_await lock_.LockAsync(token);
  co_await medium_->WriteAsync(Buffers::DeleteLogFrame(), Frames::DeleteLog.WriteLimit, token);
  co_await clock_->Delay(1962ms, token);
  // Both end before this returns, so the lock is never released under a
  // ping that still uses the line.
  ErasePing ping(token);
  co_await (PingUntilErased(*this, ping) && ReportWhileErasing(*clock_, progress, ping, token));
  progress("", 0);
  if (ping.error) std::rethrow_exception(ping.error);
  co_await medium_->ReadUntilQuietAsync(3s, false, token);
}

}  // namespace kt450
