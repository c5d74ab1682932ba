/*
 * Works out when a text must grow and moves it into a larger, already written block, on the
 * calling thread or the compute pool.
 */
#include "runtime/room_growth.hpp"

#include <algorithm>
#include <cstring>

#include "runtime/compute_pool.hpp"

namespace korvane {

std::size_t room_to_grow(std::size_t size, std::size_t capacity, std::size_t more) {
  const std::size_t needed = size + more;
  if (needed <= capacity) return 0;
  // With 90 bytes used of 100, 20 more gives 200, while 150 more gives 240.
  return std::max(needed, 2 * capacity);
}

std::string grow_buffer(std::string buffer, std::size_t capacity) {
  std::string grown;
  grown.reserve(capacity);
  grown.append(buffer);
  const std::size_t kept = grown.size();
  // The zeros reach the whole real capacity, which may exceed the request; returning `kept` leaves
  // the length unchanged.
  grown.resize_and_overwrite(grown.capacity(), [kept](char* data, std::size_t room) {
    std::memset(data + kept, 0, room - kept);
    return kept;
  });
  return grown;
}

boost::asio::awaitable<std::optional<std::string>> grow_buffer_off_loop(std::string buffer, std::size_t capacity) {
  auto growing = run_off_loop(
      [buffer = std::move(buffer), capacity]() mutable { return grow_buffer(std::move(buffer), capacity); });
  co_return co_await std::move(growing);
}

}  // namespace korvane
