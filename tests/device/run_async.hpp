#pragma once
// Runs a coroutine of the code under test on an io_context, bounded in time, so
// that a hang fails the test instead of stalling the suite.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "model/awaitable.hpp"

namespace kt450::testing {

using Clock = std::chrono::steady_clock;

inline std::chrono::milliseconds Since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// Runs `task` until it has finished, for at most `bound`; returns its result or
// rethrows its error. Other work on `io` runs meanwhile.
template <typename T>
T RunFor(boost::asio::io_context& io, Awaitable<T> task, std::chrono::milliseconds bound) {
  // Shared with the completion handler, which may still run after a time-out.
  struct Outcome {
    bool done = false;
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
  };
  auto outcome = std::make_shared<Outcome>();
  if constexpr (std::is_void_v<T>) {
    boost::asio::co_spawn(io, std::move(task), [outcome](std::exception_ptr e) {
      outcome->error = e;
      outcome->done = true;
    });
  } else {
    boost::asio::co_spawn(io, std::move(task), [outcome](std::exception_ptr e, T value) {
      outcome->error = e;
      if (!e) outcome->result.emplace(std::move(value));
      outcome->done = true;
    });
  }
  io.restart();
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!outcome->done && std::chrono::steady_clock::now() < deadline) {
    if (io.run_one_until(deadline) == 0 && io.stopped())
      break;  // nothing left that could finish it
  }
  if (!outcome->done) throw std::runtime_error("the operation did not finish in time");
  if (outcome->error) std::rethrow_exception(outcome->error);
  if constexpr (!std::is_void_v<T>) return std::move(*outcome->result);
}

}  // namespace kt450::testing
