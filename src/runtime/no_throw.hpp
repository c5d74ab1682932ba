#pragma once
// The completion token of an awaited operation whose failure is a value: co_await gives the
// error code (and the results) as a tuple instead of throwing it.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace korvane {

inline constexpr auto kNoThrow = boost::asio::as_tuple(boost::asio::use_awaitable);

}  // namespace korvane
