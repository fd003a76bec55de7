#include "service/host/concurrency_limiter.hpp"

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "device/as_tuple.hpp"

namespace kt450::service {

namespace asio = boost::asio;

struct ConcurrencyLimiter::Waiter {
  explicit Waiter(const asio::any_io_executor& executor)
      : Wakeup(executor, asio::steady_timer::time_point::max()) {}
  asio::steady_timer Wakeup;
  bool Granted = false;
  bool Aborted = false;
};

ConcurrencyLimiter::Lease& ConcurrencyLimiter::Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    if (limiter_) limiter_->Release();
    limiter_ = std::exchange(other.limiter_, nullptr);
  }
  return *this;
}

ConcurrencyLimiter::Lease::~Lease() {
  if (limiter_) limiter_->Release();
}

ConcurrencyLimiter::ConcurrencyLimiter(int permitLimit, std::size_t queueLimit)
    : available_(permitLimit), queueLimit_(queueLimit) {}

ConcurrencyLimiter::~ConcurrencyLimiter() = default;

Awaitable<std::optional<ConcurrencyLimiter::Lease>> ConcurrencyLimiter::AcquireAsync(
    CancellationToken aborted) {
  aborted.ThrowIfCancellationRequested();
  if (available_ > 0 && queue_.empty()) {
    --available_;
    co_return Lease(this);
  }
  if (queue_.size() >= queueLimit_) co_return std::nullopt;

  auto waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor);
  queue_.push_back(waiter);
  CancellationRegistration leaveOnAbort(aborted, [this, waiter] {
    if (waiter->Granted) return;
    waiter->Aborted = true;
    std::erase(queue_, waiter);
    waiter->Wakeup.cancel();
  });
  while (!waiter->Granted && !waiter->Aborted) co_await waiter->Wakeup.async_wait(AsTuple);
  if (!waiter->Granted) throw OperationCanceledException();
  co_return Lease(this);
}

void ConcurrencyLimiter::Release() {
  // The permit passes straight to the oldest waiter, so that a newcomer can
  // never overtake the queue.
  if (!queue_.empty()) {
    auto next = queue_.front();
    queue_.pop_front();
    next->Granted = true;
    next->Wakeup.cancel();
    return;
  }
  ++available_;
}

}  // namespace kt450::service
