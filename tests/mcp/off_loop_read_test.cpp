#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "mcp/off_loop_read.hpp"
#include "runtime/compute_pool.hpp"
#include "runtime/runtime.hpp"

namespace korvane {
namespace {

namespace asio = boost::asio;

// The thread of the last read.
std::thread::id last_reader;

std::expected<Json, std::string> note_reader(std::string_view text, const MessageLineLimits& limits) {
  last_reader = std::this_thread::get_id();
  if (text.front() == '!') return std::unexpected(std::string("not JSON"));
  return parse_message_line(text, limits);
}

struct Outcome {
  std::expected<Json, std::string> message;
  std::string text_after;
  bool read_on_the_loop;
};

Outcome read_text(Runtime& runtime, std::string text) {
  return asio::co_spawn(
             runtime.executor(),
             [](std::string text) -> asio::awaitable<Outcome> {
               auto reading = read_message_off_loop(text, MessageLineLimits{}, note_reader);
               auto message = co_await std::move(reading);
               co_return Outcome{std::move(message), std::move(text), last_reader == std::this_thread::get_id()};
             }(std::move(text)),
             asio::use_future)
      .get();
}

std::string large_array() {
  std::string text = "[";
  while (text.size() < kComputeOffLoopBytes) text += "\"abcdefghijklmnopqrstuvwxyz\",";
  text += "1]";
  return text;
}

TEST(OffLoopRead, ALargeTextIsReadOffTheLoopAndASmallOneInPlace) {
  Runtime runtime(1);
  const std::string large = large_array();
  auto outcome = read_text(runtime, large);
  ASSERT_TRUE(outcome.message);
  EXPECT_EQ(outcome.message->size(), std::size_t(std::count(large.begin(), large.end(), ',')) + 1);
  EXPECT_FALSE(outcome.read_on_the_loop);

  auto small = read_text(runtime, "[1,2]");
  ASSERT_TRUE(small.message);
  EXPECT_EQ(*small.message, Json::parse("[1,2]"));
  EXPECT_TRUE(small.read_on_the_loop);
}

TEST(OffLoopRead, ALargeTextThatCannotBeReadComesBack) {
  Runtime runtime(1);
  const std::string unreadable = "!" + large_array();
  auto outcome = read_text(runtime, unreadable);
  ASSERT_FALSE(outcome.message);
  EXPECT_EQ(outcome.message.error(), "not JSON");
  EXPECT_EQ(outcome.text_after, unreadable);
  EXPECT_FALSE(outcome.read_on_the_loop);
}

}  // namespace
}  // namespace korvane
