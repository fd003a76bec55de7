#include "device/time_limit.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <cstdint>

#include "device/as_tuple.hpp"
#include "model/errors.hpp"

namespace kt450 {

namespace asio = boost::asio;

struct TimeLimitSource::State : std::enable_shared_from_this<TimeLimitSource::State> {
  State(const asio::any_io_executor& executor, const CancellationToken& parent)
      : source(parent), timer(executor) {}

  void Arm(std::chrono::milliseconds limit) {
    // A wait that expired just before a reset may already have its completion
    // queued; the generation keeps it from cancelling the restarted limit.
    const std::uint64_t armed = ++generation;
    timer.expires_after(limit);
    timer.async_wait([weak = weak_from_this(), armed](const boost::system::error_code& error) {
      auto state = weak.lock();
      if (!error && state && state->generation == armed) state->source.Cancel();
    });
  }

  CancellationTokenSource source;
  asio::steady_timer timer;
  std::uint64_t generation = 0;
};

TimeLimitSource::TimeLimitSource(const asio::any_io_executor& executor,
                                 const CancellationToken& parent, std::chrono::milliseconds limit)
    : state_(std::make_shared<State>(executor, parent)) {
  if (!state_->source.IsCancellationRequested()) state_->Arm(limit);
}

TimeLimitSource::~TimeLimitSource() { state_->timer.cancel(); }

CancellationToken TimeLimitSource::Token() const { return state_->source.Token(); }

bool TimeLimitSource::IsCancellationRequested() const {
  return state_->source.IsCancellationRequested();
}

void TimeLimitSource::Cancel() {
  state_->timer.cancel();
  state_->source.Cancel();
}

bool TimeLimitSource::TryReset(std::chrono::milliseconds limit) {
  if (state_->source.IsCancellationRequested()) return false;
  state_->Arm(limit);
  return true;
}

OperationCancellation::OperationCancellation(const asio::any_io_executor& executor,
                                             const CancellationToken& token,
                                             std::function<void()> onCancel)
    : signal_(std::make_shared<asio::cancellation_signal>()) {
  // Runs in place when the token is cancelled on the executor's own thread, so
  // that the pending operation is cancelled before the canceller goes on.
  registration_ = std::make_unique<CancellationRegistration>(
      token, [executor, signal = signal_, onCancel = std::move(onCancel)] {
        asio::dispatch(executor, [signal, onCancel] {
          if (onCancel) onCancel();
          signal->emit(asio::cancellation_type::terminal);
        });
      });
}

OperationCancellation::~OperationCancellation() {
  // A cancellation posted from another thread can run after the operation has
  // completed and its owner is gone; the handler the operation left in the
  // slot would then reach into freed memory, so none may be left.
  registration_.reset();
  signal_->slot().clear();
}

asio::cancellation_slot OperationCancellation::Slot() { return signal_->slot(); }

Awaitable<void> DelayAsync(std::chrono::milliseconds duration, CancellationToken token) {
  if (token.IsCancellationRequested()) throw TaskCanceledException();
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor, duration);
  OperationCancellation cancellation(executor, token);
  auto [error] =
      co_await timer.async_wait(asio::bind_cancellation_slot(cancellation.Slot(), AsTuple));
  if (error) throw TaskCanceledException();
}

}  // namespace kt450
