#pragma once
// The completion token of an awaited operation whose failure is expected: the
// coroutine receives the error code (and any result) as a tuple instead of an
// exception, and decides there what the failure means.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kt450 {

inline constexpr auto AsTuple = boost::asio::as_tuple(boost::asio::use_awaitable);

}  // namespace kt450
