/*
 * Runs a given reader or writer either in place or on the compute pool, with one size threshold
 * for both directions. A writer's JSON exception becomes an error value on either path.
 */
#include "jsonrpc/off_loop_read.hpp"

#include <utility>

#include "records/json_size.hpp"
#include "runtime/compute_pool.hpp"

namespace korvane {

namespace {

std::expected<std::string, std::string> write_message(const Json& message, MessageWriter write) {
  try {
    return write(message);
  } catch (const Json::exception& e) {
    return std::unexpected(std::string("message cannot be written as JSON: ") + e.what());
  }
}

}  // namespace

boost::asio::awaitable<OffLoopOutcome<Json>> read_message_off_loop(std::string text, MessageLineLimits limits,
                                                                   MessageReader read) {
  if (text.size() < kComputeOffLoopBytes) co_return read(text, limits);
  // The job owns the text and a copy of the limits, so it borrows nothing from this coroutine's
  // frame.
  co_return co_await run_off_loop([text = std::move(text), limits, read] { return read(text, limits); });
}

bool writes_off_loop(const Json& message) { return json_holds_at_least(message, kComputeOffLoopBytes); }

boost::asio::awaitable<OffLoopOutcome<std::string>> write_message_off_loop(Json message, MessageWriter write) {
  if (!writes_off_loop(message)) co_return write_message(message, write);
  co_return co_await run_off_loop([message = std::move(message), write]() mutable {
    auto text = write_message(message, write);
    // Frees the tree inside the job, before the text is handed back; the lambda is mutable for
    // this.
    message = Json();
    return text;
  });
}

}  // namespace korvane
