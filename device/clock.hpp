#pragma once
// The pauses, time limits and wall-clock readings of the interlock
// procedures. The session and the factory take them from a clock, so that
// tests can run whole procedures on virtual time and check every pause they
// ask for; production pauses and limits on the io_context the procedure runs
// on and reads the host's local time.

#include <chrono>
#include <memory>

#include "model/awaitable.hpp"
#include "model/cancellation.hpp"
#include "model/date_time.hpp"

namespace kt450 {

class IClock {
 public:
  // A cancellation source linked to a parent token that also cancels itself
  // once its limit has passed. Destroying it stops the limit.
  class TimeLimit {
   public:
    virtual ~TimeLimit() = default;
    virtual CancellationToken Token() const = 0;
    virtual bool IsCancellationRequested() const = 0;
  };

  virtual ~IClock() = default;

  // The time passed on a monotonic scale since an arbitrary start, for
  // telling how long something has taken; changes of the wall clock do not
  // move it.
  virtual std::chrono::milliseconds Elapsed() const = 0;

  // Completes after `duration`; TaskCanceledException when `token` is
  // cancelled before or during the pause.
  virtual Awaitable<void> Delay(std::chrono::milliseconds duration, CancellationToken token) = 0;
  virtual Awaitable<std::unique_ptr<TimeLimit>> StartTimeLimit(CancellationToken parent,
                                                               std::chrono::milliseconds limit) = 0;
  // The local date and time now.
  virtual DateTime Now() const = 0;
};

// The steady clock of the io_context that runs the awaiting coroutine.
std::shared_ptr<IClock> SteadyClock();

}  // namespace kt450
