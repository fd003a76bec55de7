#pragma once
// Attempt awaits a step and gives its failure back as a value, for a
// coroutine that must go on after a failed step (the pipeline's stages, the
// error handler's own handler, the import's steps) and decides outside any
// catch block whether to rethrow.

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
