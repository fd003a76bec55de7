#include "device/time_limit.hpp"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "model/errors.hpp"
#include "tests/device/run_async.hpp"

namespace kt450 {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using kt450::testing::Clock;
using kt450::testing::RunFor;
using kt450::testing::Since;

// How long a wait on `token` lasts until the token is cancelled.
Awaitable<std::chrono::milliseconds> TimeUntilCancelled(CancellationToken token) {
  const auto start = Clock::now();
  try {
    co_await DelayAsync(10s, token);
  } catch (const TaskCanceledException& canceled) {
    EXPECT_STREQ(canceled.what(), "A task was canceled.");
    co_return Since(start);
  }
  ADD_FAILURE() << "the token was never cancelled";
  co_return Since(start);
}

Awaitable<void> CancelAfter(CancellationTokenSource& source, std::chrono::milliseconds delay) {
  co_await DelayAsync(delay, CancellationToken::None());
  source.Cancel();
}

struct LimitCase {
  const char* name;
  std::chrono::milliseconds limit;
  std::optional<std::chrono::milliseconds> parentCancelledAfter;  // 0: before the source exists
  std::chrono::milliseconds expectedAtLeast;
  std::chrono::milliseconds expectedBelow;
};

TEST(TimeLimitSource, CancelsAtTheLimitOrWithItsParentWhicheverComesFirst) {
  const LimitCase cases[] = {
      {"limit passes", 100ms, std::nullopt, 100ms, 600ms},
      {"parent cancelled during the limit", 5s, 50ms, 50ms, 600ms},
      {"parent cancelled before", 5s, 0ms, 0ms, 100ms},
      {"zero limit", 0ms, std::nullopt, 0ms, 100ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    CancellationTokenSource parent;
    if (c.parentCancelledAfter == 0ms) parent.Cancel();
    auto elapsed = RunFor(
        io,
        [&]() -> Awaitable<std::chrono::milliseconds> {
          TimeLimitSource limit(co_await asio::this_coro::executor, parent.Token(), c.limit);
          if (c.parentCancelledAfter && *c.parentCancelledAfter > 0ms) {
            asio::co_spawn(io, CancelAfter(parent, *c.parentCancelledAfter), asio::detached);
          }
          co_return co_await TimeUntilCancelled(limit.Token());
        }(),
        5s);
    EXPECT_GE(elapsed, c.expectedAtLeast);
    EXPECT_LT(elapsed, c.expectedBelow);
  }
}

TEST(TimeLimitSource, ResetStartsTheLimitAfreshButNotOnceCancelled) {
  asio::io_context io;
  RunFor(
      io,
      []() -> Awaitable<void> {
        const auto start = Clock::now();
        TimeLimitSource limit(co_await asio::this_coro::executor, CancellationToken::None(), 150ms);
        co_await DelayAsync(100ms, CancellationToken::None());
        EXPECT_TRUE(limit.TryReset(150ms));
        co_await TimeUntilCancelled(limit.Token());
        EXPECT_GE(Since(start), 250ms);
        EXPECT_FALSE(limit.TryReset(150ms));
        EXPECT_TRUE(limit.IsCancellationRequested());
      }(),
      5s);
}

// A pending timer wait stands for any Asio operation bound to the slot.
Awaitable<bool> PendingWaitEndsAfterOnCancel(OperationCancellation& cancellation,
                                             const bool& onCancelRan) {
  asio::steady_timer timer(co_await asio::this_coro::executor, 10s);
  auto [error] = co_await timer.async_wait(
      asio::bind_cancellation_slot(cancellation.Slot(), asio::as_tuple(asio::use_awaitable)));
  EXPECT_EQ(error, asio::error::operation_aborted);
  co_return onCancelRan;
}

TEST(OperationCancellation, CancelledTokenEndsThePendingOperationFromAnyThread) {
  for (const bool fromOtherThread : {false, true}) {
    SCOPED_TRACE(fromOtherThread ? "other thread" : "same thread");
    asio::io_context io;
    CancellationTokenSource source;
    bool onCancelRan = false;
    std::promise<void> pending;
    std::thread canceller;
    const auto start = Clock::now();
    const bool ranFirst = RunFor(
        io,
        [&]() -> Awaitable<bool> {
          auto executor = co_await asio::this_coro::executor;
          OperationCancellation cancellation(executor, source.Token(), [&] { onCancelRan = true; });
          if (fromOtherThread) {
            canceller = std::thread([&, ready = pending.get_future()]() mutable {
              ready.wait();
              source.Cancel();
            });
            pending.set_value();
          } else {
            asio::post(executor, [&] { source.Cancel(); });
          }
          co_return co_await PendingWaitEndsAfterOnCancel(cancellation, onCancelRan);
        }(),
        5s);
    if (canceller.joinable()) canceller.join();
    EXPECT_TRUE(ranFirst);
    EXPECT_LT(Since(start), 1s);
  }
}

// The timer is on the heap so that the address sanitizer sees a late reach
// into it.
Awaitable<void> CompletedWait(OperationCancellation& cancellation) {
  auto timer = std::make_unique<asio::steady_timer>(co_await asio::this_coro::executor, 1ms);
  co_await timer->async_wait(
      asio::bind_cancellation_slot(cancellation.Slot(), asio::use_awaitable));
}

TEST(OperationCancellation, ACancellationPostedAfterTheOperationEndedReachesNothing) {
  asio::io_context io;
  CancellationTokenSource source;
  RunFor(
      io,
      [&]() -> Awaitable<void> {
        {
          OperationCancellation cancellation(co_await asio::this_coro::executor, source.Token());
          co_await CompletedWait(cancellation);
          // From another thread the cancellation is posted: it runs once the
          // wait and the cancellation are gone.
          std::thread([&] { source.Cancel(); }).join();
        }
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
      }(),
      5s);
  EXPECT_TRUE(source.IsCancellationRequested());
}

TEST(DelayAsync, PausesForTheDurationUnlessTheTokenIsCancelled) {
  asio::io_context io;
  const auto start = Clock::now();
  RunFor(io, DelayAsync(100ms, CancellationToken::None()), 5s);
  EXPECT_GE(Since(start), 100ms);

  CancellationTokenSource cancelled;
  cancelled.Cancel();
  EXPECT_THROW(RunFor(io, DelayAsync(5s, cancelled.Token()), 1s), TaskCanceledException);
}

}  // namespace
}  // namespace kt450
