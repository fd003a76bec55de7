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

template <typename T>
using Awaitable = boost::asio::awaitable<T, boost::asio::any_io_executor>;

}  // namespace kt450
