/*
 * Runs a reader or writer function either in place or on the compute pool, and turns a cancelled
 * wait into an error text. Large inputs are moved into the pool's task, so no other code touches
 * them while it runs.
 */
#include "mcp/off_loop_read.hpp"

#include <utility>

#include "records/json_size.hpp"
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
  // The caller's text is moved out here and comes back only once the pool has answered. After a
  // cancelled wait it is not restored.
  auto reading = run_off_loop([text = std::move(text), limits, read]() mutable {
    // The reader works on a view of text, so it must finish before text is moved into the result.
    auto message = read(text, limits);
    return Read{std::move(message), std::move(text)};
  });
  auto done = co_await std::move(reading);
  if (!done) co_return std::unexpected(std::string(kReadCancelledText));
  text = std::move(done->text);
  co_return std::move(done->message);
}

bool writes_off_loop(const Json& message) { return json_holds_at_least(message, kComputeOffLoopBytes); }

std::expected<std::string, std::string> write_message(const Json& message, MessageWriter write) {
  try {
    return write(message);
  } catch (const Json::exception& e) {
    return std::unexpected(std::string("message cannot be written as JSON: ") + e.what());
  }
}

boost::asio::awaitable<std::expected<std::string, std::string>> write_message_off_loop(Json message,
                                                                                      MessageWriter write) {
  auto writing = run_off_loop([message = std::move(message), write]() mutable {
    auto text = write_message(message, write);
    // Frees the tree here on the pool, since taking a large one apart is slow too.
    message = Json();
    return text;
  });
  auto written = co_await std::move(writing);
  if (!written) co_return std::unexpected(std::string(kWriteCancelledText));
  co_return std::move(*written);
}

}  // namespace korvane
