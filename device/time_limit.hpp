#pragma once
// Time limits and cancellation for coroutines on Asio.
//
// A time limit is a cancellation source linked to the caller's token that
// cancels itself when its timer expires (TimeLimitSource). A cancelled token
// reaches a pending Asio operation through a cancellation slot
// (OperationCancellation). Waits that end because of a cancellation raise
// TaskCanceledException ("A task was canceled."), the error a cancelled task
// ends with.
//
// Everything here runs on one executor; a token may be cancelled from any
// thread, in which case the cancellation of the pending operation is posted to
// that executor.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <chrono>
#include <functional>
#include <memory>

#include "model/awaitable.hpp"
#include "model/cancellation.hpp"

namespace kt450 {

// A cancellation source that is cancelled when the parent token is, or when
// the time limit has passed, whichever comes first. Destroying it stops the
// timer; a limit of zero or less cancels it as soon as the executor runs.
class TimeLimitSource {
 public:
  TimeLimitSource(const boost::asio::any_io_executor& executor, const CancellationToken& parent,
                  std::chrono::milliseconds limit);
  TimeLimitSource(const TimeLimitSource&) = delete;
  TimeLimitSource& operator=(const TimeLimitSource&) = delete;
  ~TimeLimitSource();

  CancellationToken Token() const;
  bool IsCancellationRequested() const;
  void Cancel();
  // Starts the time limit afresh. A source that is already cancelled stays
  // cancelled and the call returns false.
  bool TryReset(std::chrono::milliseconds limit);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Ties Asio operations to a token: while an operation bound to Slot() is
// pending, cancelling the token first runs `onCancel` (if given) and then
// cancels the operation (terminal cancellation, so it completes with
// operation_aborted). One instance serves any number of operations run one
// after another. An operation started after the token was cancelled is not
// reached: test the token before starting it.
class OperationCancellation {
 public:
  OperationCancellation(const boost::asio::any_io_executor& executor,
                        const CancellationToken& token, std::function<void()> onCancel = {});
  OperationCancellation(const OperationCancellation&) = delete;
  OperationCancellation& operator=(const OperationCancellation&) = delete;
  ~OperationCancellation();

  boost::asio::cancellation_slot Slot();

 private:
  std::shared_ptr<boost::asio::cancellation_signal> signal_;
  std::unique_ptr<CancellationRegistration> registration_;
};

// Pauses for `duration`. A token that is cancelled before or during the pause
// ends it with TaskCanceledException.
Awaitable<void> DelayAsync(std::chrono::milliseconds duration, CancellationToken token);

}  // namespace kt450
