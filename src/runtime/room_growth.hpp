#pragma once
// Growing a text's room for megabytes of input. Moving 8 MB into a fresh block and taking a
// page fault on each new page holds a thread for tens of milliseconds on this kind of machine,
// so a reader on the event loop has its room grown on the compute pool, already written once,
// and the bytes that fill it later cost only their copy.
#include <cstddef>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace korvane {

// The room a text of `size` bytes needs to take `more`: none (0) when it has enough, else at
// least double what it has, so that a text that keeps growing is moved a few times only.
std::size_t room_to_grow(std::size_t size, std::size_t capacity, std::size_t more);

// `buffer` with room for `capacity` bytes, every page of that room written once already, so that
// the reads that fill it take no page faults.
std::string grow_buffer(std::string buffer, std::size_t capacity);

// grow_buffer on the compute pool; none when the wait was cancelled (the buffer is then lost).
boost::asio::awaitable<std::optional<std::string>> grow_buffer_off_loop(std::string buffer, std::size_t capacity);

}  // namespace korvane
