#pragma once
// The asynchronous interfaces of the model are declared in terms of Asio's
// coroutine type without pulling Asio into model/: the two class templates are
// only named here, and device/ and service/ include the real headers where
// they implement or await them.

namespace boost::asio {
class any_io_executor;
template <typename T, typename Executor>
class awaitable;
}  // namespace boost::asio

namespace kt450 {

// Two faults of g++ 12 in coroutine bodies, each reproduced in a few lines:
// - A co_await in the condition of an if, while, for, switch or do-while
//   corrupts the frame when the body declares no local of its own: the
//   condition's value is stored over the frame's resume pointer and the next
//   resume jumps astray. An edit elsewhere can remove the last local, so such
//   a value is always awaited into a named local (or an if's init-statement)
//   first; scripts/check-coroutines.py, run by the test command, finds any
//   that is not.
// - A lambda that captures an object with a destructor by value, written in
//   the same statement as a co_await, has that capture destroyed twice. Such
//   a lambda is declared in a statement of its own before the co_await, or
//   captures only references and trivially destructible values.
// try and catch around a co_await, `throw;` and std::rethrow_exception
// showed no fault at any optimisation level, with or without the sanitizers.
template <typename T>
using Awaitable = boost::asio::awaitable<T, boost::asio::any_io_executor>;

}  // namespace kt450
