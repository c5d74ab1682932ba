#include "mcp/off_loop_read.hpp"

#include <utility>

#include "runtime/compute_pool.hpp"

namespace korvane {

boost::asio::awaitable<std::expected<Json, std::string>> read_message_off_loop(std::string& text,
                                                                               MessageLineLimits limits,
                                                                               MessageReader read) {
  if (text.size() < kComputeOffLoopBytes) co_return read(text, limits);
  struct Read {
    std::expected<Json, std::string> message;
    std::string text;
  };
  auto reading = run_off_loop([text = std::move(text), limits, read]() mutable {
    auto message = read(text, limits);
    return Read{std::move(message), std::move(text)};
  });
  auto done = co_await std::move(reading);
  if (!done) co_return std::unexpected(std::string(kReadCancelledText));
  text = std::move(done->text);
  co_return std::move(done->message);
}

}  // namespace korvane
