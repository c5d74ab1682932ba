#pragma once
// Writes to a socket at once as far as it takes the bytes, which it nearly always does for a
// small message on a connection that keeps up; only what is left goes through an asynchronous
// write. An asynchronous write reports its completion a turn of the event loop later even when
// the bytes left at once. The socket must be in non-blocking mode (non_blocking(true)).
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffer_traits.hpp>
#include <boost/beast/core/buffers_suffix.hpp>

namespace korvane {

// `stream` writes what the socket did not take (the socket itself, or a stream over it that
// adds a time-out).
template <class AsyncStream, class ConstBuffers>
boost::asio::awaitable<boost::system::error_code> write_eagerly(boost::asio::ip::tcp::socket& socket,
                                                                 AsyncStream& stream, const ConstBuffers& buffers) {
  boost::beast::buffers_suffix<ConstBuffers> rest(buffers);
  while (boost::beast::buffer_bytes(rest) > 0) {
    boost::system::error_code error;
    const std::size_t written = socket.write_some(rest, error);
    if (error == boost::asio::error::would_block || error == boost::asio::error::try_again) break;
    if (error) co_return error;
    rest.consume(written);
  }
  if (boost::beast::buffer_bytes(rest) == 0) co_return boost::system::error_code{};
  auto [error, written] = co_await boost::asio::async_write(stream, rest, boost::asio::as_tuple(boost::asio::use_awaitable));
  co_return error;
}

}  // namespace korvane
