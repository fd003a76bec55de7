#include "device/clock.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include "device/time_limit.hpp"

namespace kt450 {
namespace {

class SteadyTimeLimit final : public IClock::TimeLimit {
 public:
  SteadyTimeLimit(const boost::asio::any_io_executor& executor, const CancellationToken& parent,
                  std::chrono::milliseconds limit)
      : source_(executor, parent, limit) {}
  CancellationToken Token() const override { return source_.Token(); }
  bool IsCancellationRequested() const override { return source_.IsCancellationRequested(); }

 private:
  TimeLimitSource source_;
};

class Steady final : public IClock {
 public:
  std::chrono::milliseconds Elapsed() const override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
  }

  Awaitable<void> Delay(std::chrono::milliseconds duration, CancellationToken token) override {
    return DelayAsync(duration, std::move(token));
  }

  Awaitable<std::unique_ptr<TimeLimit>> StartTimeLimit(CancellationToken parent,
                                                       std::chrono::milliseconds limit) override {
    co_return std::make_unique<SteadyTimeLimit>(co_await boost::asio::this_coro::executor, parent,
                                                limit);
  }

  DateTime Now() const override { return DateTime::Now(); }
};

}  // namespace

std::shared_ptr<IClock> SteadyClock() {
  static const auto clock = std::make_shared<Steady>();
  return clock;
}

}  // namespace kt450
