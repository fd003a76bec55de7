#pragma once
// g++ 12 miscompiles some rethrow and catch sequences inside coroutine bodies,
// among them an awaitable created inside the try block that awaits it. A
// coroutine that must go on after a failed step therefore awaits the step
// through Attempt: the step is created outside any try block (as the
// argument), and its failure comes back as a value that the caller inspects,
// or rethrows, outside a catch block.

#include <boost/asio/awaitable.hpp>
#include <exception>
#include <optional>
#include <utility>

#include "model/awaitable.hpp"

namespace kt450::service {

template <typename T>
struct Attempted {
  std::optional<T> Value;  // absent when the step failed
  std::exception_ptr Failure;
};

template <typename T>
Awaitable<Attempted<T>> Attempt(Awaitable<T> step) {
  Attempted<T> outcome;
  try {
    outcome.Value.emplace(co_await std::move(step));
  } catch (...) {
    outcome.Failure = std::current_exception();
  }
  co_return outcome;
}

// Null when the step succeeded.
inline Awaitable<std::exception_ptr> Attempt(Awaitable<void> step) {
  std::exception_ptr failure;
  try {
    co_await std::move(step);
  } catch (...) {
    failure = std::current_exception();
  }
  co_return failure;
}

}  // namespace kt450::service
