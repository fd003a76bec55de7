#include "device/async_lock.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/errors.hpp"

namespace kt450 {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Lets every handler that is already queued run, the posted releases included.
Awaitable<void> Yield(int times = 3) {
  for (int i = 0; i < times; ++i) co_await asio::post(asio::use_awaitable);
}

// Yields until `done` holds; the bound keeps a hung lock from hanging the test.
Awaitable<void> YieldUntil(std::function<bool()> done) {
  for (int i = 0; i < 1000 && !done(); ++i) co_await asio::post(asio::use_awaitable);
}

class AsyncLockTest : public ::testing::Test {
 protected:
  // Runs `body` (a callable returning Awaitable<void>) as a separate call chain;
  // the callable is kept alive until its coroutine has finished, so it may
  // capture what it uses.
  template <typename Body>
  void Spawn(Body body) {
    auto kept = std::make_shared<Body>(std::move(body));
    auto run = [](std::shared_ptr<Body> callable) -> Awaitable<void> { co_await (*callable)(); };
    asio::co_spawn(io_, run(std::move(kept)), [this](std::exception_ptr error) {
      if (!error) return;
      try {
        std::rethrow_exception(error);
      } catch (const TaskCanceledException& canceled) {
        Note(std::string("canceled: ") + canceled.what());
      } catch (const std::exception& other) {
        Note(std::string("failed: ") + other.what());
      }
    });
  }
  // A hung lock leaves a waiter parked for ever: the bound ends the run.
  void Run() { io_.run_for(5s); }
  void Note(std::string event) { events_.push_back(std::move(event)); }
  std::ptrdiff_t IndexOf(const std::string& event) const {
    auto found = std::find(events_.begin(), events_.end(), event);
    return found == events_.end() ? -1 : found - events_.begin();
  }

  asio::io_context io_;
  AsyncLock lock_;
  std::vector<std::string> events_;
};

TEST_F(AsyncLockTest, OperationsStartedTogetherRunOneAfterAnother) {
  for (int i = 0; i < 3; ++i) {
    Spawn([this, i]() -> Awaitable<void> {
      auto entry = co_await lock_.LockAsync(CancellationToken::None());
      Note("enter");
      co_await Yield(5);  // others get every chance to slip in
      Note("leave");
      entry.Dispose();
    });
  }
  Run();
  EXPECT_EQ(events_,
            (std::vector<std::string>{"enter", "leave", "enter", "leave", "enter", "leave"}));
}

TEST_F(AsyncLockTest, HolderReentersFromItsOwnChainAndKeepsTheLockUntilItsLastRelease) {
  Spawn([this]() -> Awaitable<void> {
    FlowContext flow;
    auto outer = co_await lock_.LockAsync(flow, CancellationToken::None());
    Note("outer in");
    Spawn([this]() -> Awaitable<void> {
      auto entry = co_await lock_.LockAsync(CancellationToken::None());
      Note("stranger in");
    });
    co_await Yield();

    FlowContext innerFlow = flow;
    auto inner = co_await lock_.LockAsync(innerFlow, CancellationToken::None());
    Note("inner in");
    inner.Dispose();
    inner.Dispose();  // a second dispose releases nothing more

    // The lock goes back to the enclosing holder: its chain enters again, also
    // when it asks before the inner release has run, and so does a chain it
    // starts.
    FlowContext againFlow = flow;
    auto again = co_await lock_.LockAsync(againFlow, CancellationToken::None());
    Note("again in");
    again.Dispose();
    FlowContext childFlow = flow;
    Spawn([this, childFlow]() mutable -> Awaitable<void> {
      auto entry = co_await lock_.LockAsync(childFlow, CancellationToken::None());
      Note("child in");
    });
    co_await YieldUntil([this] { return IndexOf("child in") >= 0; });
    co_await Yield(10);  // the stranger gets every chance to slip in
    Note("outer out");
  });
  Run();
  EXPECT_EQ(events_, (std::vector<std::string>{"outer in", "inner in", "again in", "child in",
                                               "outer out", "stranger in"}));
}

TEST_F(AsyncLockTest, CancelledWaiterFailsWhileTheHolderAndTheOtherWaiterCarryOn) {
  CancellationTokenSource cancelled;
  FlowContext cancelledFlow;
  Spawn([&]() -> Awaitable<void> {
    auto holder = co_await lock_.LockAsync(CancellationToken::None());
    Note("holder in");
    Spawn([&]() -> Awaitable<void> {
      auto entry = co_await lock_.LockAsync(cancelledFlow, cancelled.Token());
      Note("cancelled waiter in");
    });
    Spawn([&]() -> Awaitable<void> {
      auto entry = co_await lock_.LockAsync(CancellationToken::None());
      Note("other waiter in");
    });
    co_await Yield();
    cancelled.Cancel();
    co_await Yield();
    Note("holder out");
  });
  Run();
  EXPECT_EQ(events_, (std::vector<std::string>{"holder in", "canceled: A task was canceled.",
                                               "holder out", "other waiter in"}));
  EXPECT_NE(cancelledFlow.CurrentFlowId, 0) << "the chain keeps its renewed flow id";
}

TEST_F(AsyncLockTest, WokenWaiterThatIsCancelledPassesTheWakeUpOn) {
  CancellationTokenSource first;
  Spawn([&]() -> Awaitable<void> {
    auto holder = co_await lock_.LockAsync(CancellationToken::None());
    Spawn([&]() -> Awaitable<void> {
      auto entry = co_await lock_.LockAsync(first.Token());
      Note("first in");
    });
    Spawn([&]() -> Awaitable<void> {
      auto entry = co_await lock_.LockAsync(CancellationToken::None());
      Note("second in");
    });
    co_await Yield();
    // The release runs before the cancellation reaches the lock, so the first
    // waiter is woken and only then finds its token cancelled.
    holder.Dispose();
    first.Cancel();
  });
  Run();
  EXPECT_EQ(events_, (std::vector<std::string>{"canceled: A task was canceled.", "second in"}));
}

TEST_F(AsyncLockTest, CancelledTokenFailsTheRequestEvenOnAFreeLock) {
  CancellationTokenSource source;
  source.Cancel();
  Spawn([&]() -> Awaitable<void> {
    auto entry = co_await lock_.LockAsync(source.Token());
    Note("entered");
  });
  Spawn([&]() -> Awaitable<void> {
    co_await Yield();
    auto entry = co_await lock_.LockAsync(CancellationToken::None());
    Note("next in");
  });
  Run();
  EXPECT_EQ(events_, (std::vector<std::string>{"canceled: A task was canceled.", "next in"}));
}

TEST_F(AsyncLockTest, ReleaseWithNobodyWaitingFreesTheLockAndTheStaleWakeUpAdmitsNobody) {
  Spawn([&]() -> Awaitable<void> {
    {
      auto first = co_await lock_.LockAsync(CancellationToken::None());
      Note("first in");
    }
    co_await Yield();
    auto holder = co_await lock_.LockAsync(CancellationToken::None());
    Note("holder in");
    Spawn([&]() -> Awaitable<void> {
      auto entry = co_await lock_.LockAsync(CancellationToken::None());
      Note("waiter in");
    });
    co_await Yield(10);  // the waiter takes the stale wake-up and must wait again
    Note("holder out");
  });
  Run();
  EXPECT_EQ(events_,
            (std::vector<std::string>{"first in", "holder in", "holder out", "waiter in"}));
}

TEST_F(AsyncLockTest, ReleaseRunsOnlyAfterDisposeHasReturned) {
  Spawn([&]() -> Awaitable<void> {
    auto holder = co_await lock_.LockAsync(CancellationToken::None());
    Spawn([&]() -> Awaitable<void> {
      auto entry = co_await lock_.LockAsync(CancellationToken::None());
      Note("waiter in");
    });
    co_await Yield();
    holder.Dispose();
    Note("disposed");
    co_await Yield();
    Note("after release");
  });
  Run();
  EXPECT_EQ(events_, (std::vector<std::string>{"disposed", "waiter in", "after release"}));
}

}  // namespace
}  // namespace kt450
