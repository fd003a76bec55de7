#pragma once
// A concurrency limiter: a number of permits and a bounded queue of waiters
// served oldest first. A waiter whose request is aborted leaves the queue.

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

#include "model/awaitable.hpp"
#include "model/cancellation.hpp"

namespace kt450::service {

class ConcurrencyLimiter {
 public:
  // Gives its permit back (to the oldest waiter, if any) when destroyed.
  class Lease {
   public:
    Lease(Lease&& other) noexcept : limiter_(std::exchange(other.limiter_, nullptr)) {}
    Lease& operator=(Lease&& other) noexcept;
    ~Lease();

   private:
    friend class ConcurrencyLimiter;
    explicit Lease(ConcurrencyLimiter* limiter) : limiter_(limiter) {}
    ConcurrencyLimiter* limiter_;
  };

  ConcurrencyLimiter(int permitLimit, std::size_t queueLimit);
  ~ConcurrencyLimiter();
  ConcurrencyLimiter(const ConcurrencyLimiter&) = delete;
  ConcurrencyLimiter& operator=(const ConcurrencyLimiter&) = delete;

  // A permit, at once or once every earlier waiter has been served; none when
  // the queue is full. Throws OperationCanceledException when `aborted` is
  // cancelled while waiting.
  Awaitable<std::optional<Lease>> AcquireAsync(CancellationToken aborted);

  std::size_t QueuedCount() const { return queue_.size(); }

 private:
  struct Waiter;
  void Release();

  int available_;
  std::size_t queueLimit_;
  std::deque<std::shared_ptr<Waiter>> queue_;
};

}  // namespace kt450::service
