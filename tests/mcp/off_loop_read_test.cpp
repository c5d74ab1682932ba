/*
 * These tests check on which thread read_message_off_loop runs its reader, and what the awaiting
 * coroutine gets when the reading fails or the wait is cancelled. The readers are plain functions,
 * so they report through globals: note_reader leaves its thread id, and held_reader signals its
 * start and then blocks until released.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <string>
#include <thread>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include "jsonrpc/off_loop_read.hpp"
#include "runtime/compute_pool.hpp"
#include "runtime/runtime.hpp"
#include "support/run_on.hpp"

namespace korvane {
namespace {

namespace asio = boost::asio;

// The thread of the last read.
std::thread::id last_reader;

// The text must not be empty, because front() is read first. A leading '!' forces a failure with a
// fixed message that the test can recognise.
std::expected<Json, std::string> note_reader(std::string_view text, const MessageLineLimits& limits) {
  last_reader = std::this_thread::get_id();
  if (text.front() == '!') return std::unexpected(std::string("not JSON"));
  return parse_message_line(text, limits);
}

struct Outcome {
  OffLoopOutcome<Json> message;
  bool read_on_the_loop;
};

Outcome read_text(Runtime& runtime, std::string text) {
  return testing::run_on(runtime, [](std::string text) -> asio::awaitable<Outcome> {
    auto message = co_await read_message_off_loop(std::move(text), MessageLineLimits{}, note_reader);
    // Compared after the co_await, on the thread where the coroutine resumed.
    co_return Outcome{std::move(message), last_reader == std::this_thread::get_id()};
  }(std::move(text)));
}

std::string large_array() {
  // Each round adds 29 bytes and leaves a trailing comma, so the closing "1]" makes the array
  // valid.
  std::string text = "[";
  while (text.size() < kComputeOffLoopBytes) text += "\"abcdefghijklmnopqrstuvwxyz\",";
  text += "1]";
  return text;
}

TEST(OffLoopRead, ALargeTextIsReadOffTheLoopAndASmallOneInPlace) {
  Runtime runtime;
  const std::string large = large_array();
  auto outcome = read_text(runtime, large);
  // Two layers: the outer one tells whether the read finished at all, the inner one whether the
  // text could be parsed.
  ASSERT_TRUE(outcome.message && *outcome.message);
  // The strings hold no commas, so n commas mean n + 1 elements.
  EXPECT_EQ((*outcome.message)->size(), std::size_t(std::count(large.begin(), large.end(), ',')) + 1);
  EXPECT_FALSE(outcome.read_on_the_loop);

  auto small = read_text(runtime, "[1,2]");
  ASSERT_TRUE(small.message && *small.message);
  EXPECT_EQ(**small.message, Json::parse("[1,2]"));
  EXPECT_TRUE(small.read_on_the_loop);
}

TEST(OffLoopRead, ALargeTextThatCannotBeReadSaysWhy) {
  Runtime runtime;
  auto outcome = read_text(runtime, "!" + large_array());
  ASSERT_TRUE(outcome.message);
  ASSERT_FALSE(*outcome.message);
  EXPECT_EQ(outcome.message->error(), "not JSON");
  EXPECT_FALSE(outcome.read_on_the_loop);
}

// Holds the read on the pool until the test lets it go.
std::promise<void> read_started;
std::shared_future<void> read_may_end;

std::expected<Json, std::string> held_reader(std::string_view text, const MessageLineLimits& limits) {
  // A copy of its own: the test may be over, and the global gone, by the time this wakes.
  const std::shared_future<void> may_end = read_may_end;
  // Signalled only after the copy above, so the test cannot move on while the global is still
  // being read. A promise can be set once, so this reader serves a single read.
  read_started.set_value();
  may_end.wait();
  return parse_message_line(text, limits);
}

// A wait called off before the pool answered has no outcome at all, whatever the reader's texts.
TEST(OffLoopRead, AReadWhoseWaitIsCancelledHasNoOutcome) {
  Runtime runtime;
  std::promise<void> let_go;
  // Set before the spawn, because the reader copies it on another thread.
  read_may_end = let_go.get_future().share();
  asio::cancellation_signal stop;
  auto reading = asio::co_spawn(runtime.executor(),
                                read_message_off_loop(large_array(), MessageLineLimits{}, held_reader),
                                asio::bind_cancellation_slot(stop.slot(), asio::use_future));
  read_started.get_future().wait();
  // Emitted on the runtime's executor because a cancellation signal is not thread-safe and the
  // coroutine runs there.
  asio::post(runtime.executor(), [&stop] { stop.emit(asio::cancellation_type::terminal); });
  // The reader is still blocked here, so a wait that ignored the cancellation would hang.
  EXPECT_FALSE(reading.get().has_value());
  let_go.set_value();
}

}  // namespace
}  // namespace korvane
