#include "device/async_lock.hpp"

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <list>
#include <optional>
#include <utility>

#include "device/as_tuple.hpp"
#include "model/errors.hpp"

namespace kt450 {

namespace asio = boost::asio;

namespace {

// Shared by all locks; the first id handed out is 1.
std::atomic<std::int64_t> flowIdCounter{0};

// One request parked on the wake-up signal. Its timer never expires: cancelling
// it is how the waiter is resumed, and the two flags say why.
struct Waiter {
  explicit Waiter(const asio::any_io_executor& executor)
      : timer(executor, asio::steady_timer::time_point::max()) {}
  asio::steady_timer timer;
  bool signalled = false;
  bool cancelled = false;
};

}  // namespace

struct AsyncLock::State : std::enable_shared_from_this<AsyncLock::State> {
  std::int64_t ownerId = 0;
  std::int32_t entryCount = 0;
  // The wake-up signal: a semaphore of at most one count. A set signal with a
  // parked waiter is handed to that waiter at once, so `signal` is true only
  // while nobody waits.
  bool signal = false;
  std::list<std::shared_ptr<Waiter>> waiters;
  std::optional<asio::any_io_executor> executor;

  void SetSignal() {
    if (waiters.empty()) {
      signal = true;
      return;
    }
    auto waiter = std::move(waiters.front());
    waiters.pop_front();
    waiter->signalled = true;
    waiter->timer.cancel();
  }

  void Withdraw(const std::shared_ptr<Waiter>& waiter) {
    if (waiter->signalled) return;  // the signal got there first; the waiter decides
    waiters.remove(waiter);
    waiter->cancelled = true;
    waiter->timer.cancel();
  }

  // The test and the update run without an await in between, which on one
  // thread makes them one step, as the guard semaphore would.
  bool TryEnter(std::int64_t previousId, std::int64_t newId) {
    if (ownerId != 0 && ownerId != previousId) return false;
    ownerId = newId;
    ++entryCount;
    return true;
  }

  // Every parked waiter tries again. A request from the enclosing holder's chain
  // that arrived while the released entry still owned the lock waits for a
  // wake-up, and none would come until the whole lock is free, which the holder
  // may be waiting on: a sequential second re-entry would hang.
  void WakeAll() {
    auto parked = std::move(waiters);
    waiters.clear();
    for (auto& waiter : parked) {
      waiter->signalled = true;
      waiter->timer.cancel();
    }
  }

  void Release(std::int64_t previousId) {
    --entryCount;
    ownerId = previousId;
    if (entryCount == 0) {
      ownerId = 0;
      if (!signal) SetSignal();
    } else {
      WakeAll();
    }
  }

  Awaitable<void> WaitForSignal(const CancellationToken& token);
};

Awaitable<void> AsyncLock::State::WaitForSignal(const CancellationToken& token) {
  if (signal) {
    signal = false;
    co_return;
  }
  auto waiter = std::make_shared<Waiter>(*executor);
  waiters.push_back(waiter);
  // The token may be cancelled on another thread: the withdrawal is posted to
  // the lock's executor, where every change of the state happens.
  CancellationRegistration registration(
      token, [weakState = weak_from_this(), weakWaiter = std::weak_ptr<Waiter>(waiter),
              executor = *executor] {
        asio::post(executor, [weakState, weakWaiter] {
          auto state = weakState.lock();
          auto parked = weakWaiter.lock();
          if (state && parked) state->Withdraw(parked);
        });
      });
  co_await waiter->timer.async_wait(AsTuple);
  if (waiter->cancelled) throw TaskCanceledException();
  if (token.IsCancellationRequested()) {
    // This waiter took the signal but will not use it: pass it on, or a waiter
    // behind it would sleep on while the lock is free.
    if (!signal) SetSignal();
    throw TaskCanceledException();
  }
}

AsyncLock::InnerLock::InnerLock(std::shared_ptr<State> state, std::int64_t previousId,
                                std::int64_t newId)
    : state_(std::move(state)), previousId_(previousId), newId_(newId) {}

AsyncLock::InnerLock::InnerLock(InnerLock&& other) noexcept
    : state_(std::move(other.state_)), previousId_(other.previousId_), newId_(other.newId_) {}

AsyncLock::InnerLock& AsyncLock::InnerLock::operator=(InnerLock&& other) noexcept {
  if (this != &other) {
    Dispose();
    state_ = std::move(other.state_);
    previousId_ = other.previousId_;
    newId_ = other.newId_;
  }
  return *this;
}

AsyncLock::InnerLock::~InnerLock() { Dispose(); }

void AsyncLock::InnerLock::Dispose() {
  if (!state_) return;
  auto state = std::move(state_);
  state_.reset();
  // The state is kept alive by the posted release even when the lock's owner is
  // gone by the time it runs.
  asio::post(*state->executor, [state, previousId = previousId_] { state->Release(previousId); });
}

AsyncLock::AsyncLock() : state_(std::make_shared<State>()) {}

AsyncLock::~AsyncLock() = default;

Awaitable<AsyncLock::InnerLock> AsyncLock::LockAsync(FlowContext& flow, CancellationToken token) {
  // No await before the flow id is renewed: the new id belongs to the caller's
  // chain from here on, whichever way the request ends.
  const std::int64_t previousId = flow.CurrentFlowId;
  const std::int64_t newId = ++flowIdCounter;
  flow.CurrentFlowId = newId;
  return ObtainLockAsync(InnerLock(state_, previousId, newId), std::move(token));
}

Awaitable<AsyncLock::InnerLock> AsyncLock::LockAsync(CancellationToken token) {
  FlowContext fresh;
  return LockAsync(fresh, std::move(token));
}

Awaitable<AsyncLock::InnerLock> AsyncLock::ObtainLockAsync(InnerLock releaser,
                                                           CancellationToken token) {
  auto state = releaser.state_;
  // Until the entry succeeds the releaser holds nothing and must not release.
  releaser.state_.reset();
  state->executor = co_await asio::this_coro::executor;
  if (token.IsCancellationRequested()) throw TaskCanceledException();
  while (!state->TryEnter(releaser.previousId_, releaser.newId_)) {
    co_await state->WaitForSignal(token);
  }
  releaser.state_ = std::move(state);
  co_return releaser;
}

}  // namespace kt450
