/*
 * Feeds event streams to SseParser and compares the events it returns, the last event id and the
 * retry time it keeps. A table of short streams is replayed with cuts at all pairs of positions,
 * which shows that the result depends on the bytes and not on how they arrive. The other tests
 * cover what finish() drops and keeps, how much memory stays held after long input, and the size
 * limit of one event. The id and the retry time outlive single events, so the tests build a new
 * parser wherever they need a clean start.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "http/sse_parser.hpp"
#include "support/large_allocations.hpp"

namespace korvane {
namespace {

using namespace std::string_literals;

// One stream with the events it must give, in order, and the state the parser must hold once the
// whole stream is fed.
struct SseCase {
  const char* name;
  std::string stream;
  std::vector<SseEvent> events;
  std::string last_event_id;
  // Empty means the parser must report no retry time, as when the stream's retry lines are not
  // plain digits.
  std::optional<long long> retry_ms;
};

// Expected events are written as type, data, id; the type is "message" where the stream names
// none. Data lines are joined by a newline with none after the last, so one, two, an empty line
// and three give "one\ntwo\n\nthree". The stream with a NUL needs its s suffix: as a plain literal
// it would end at the NUL and the rest would go untested.
std::vector<SseCase> sse_cases() {
  return {
      {"single_data_line", "data: hello\n\n", {{"message", "hello", ""}}, "", {}},
      {"named_event", "event: ping\ndata: {}\n\n", {{"ping", "{}", ""}}, "", {}},
      {"multi_line_data", "data: one\ndata: two\ndata:\ndata: three\n\n", {{"message", "one\ntwo\n\nthree", ""}}, "", {}},
      {"id_carried_to_later_events", "id: 7\ndata: a\n\ndata: b\n\n", {{"message", "a", "7"}, {"message", "b", "7"}},
       "7", {}},
      {"id_without_data_updates_only_the_last_id", "id: 42\n\n", {}, "42", {}},
      {"empty_data_line_dispatches_empty_event", "id: 1\ndata:\n\n", {{"message", "", "1"}}, "1", {}},
      {"empty_id_resets", "id: 5\ndata: x\n\nid\ndata: y\n\n", {{"message", "x", "5"}, {"message", "y", ""}}, "", {}},
      {"id_with_nul_is_ignored", "id: 3\ndata: a\n\nid: b\0c\ndata: z\n\n"s,
       {{"message", "a", "3"}, {"message", "z", "3"}}, "3", {}},
      {"retry_digits", "retry: 1500\ndata: r\n\n", {{"message", "r", ""}}, "", 1500},
      {"retry_not_digits_is_ignored", "retry: 15x\nretry: -3\nretry:\n\n", {}, "", {}},
      {"comments_are_skipped", ": keep-alive\n:\ndata: c\n: more\n\n", {{"message", "c", ""}}, "", {}},
      {"only_one_leading_space_removed", "data:  two spaces\ndata:none\n\n", {{"message", " two spaces\nnone", ""}}, "",
       {}},
      {"field_without_colon", "data\n\n", {{"message", "", ""}}, "", {}},
      {"unknown_field_ignored", "foo: bar\ndata: d\n\n", {{"message", "d", ""}}, "", {}},
      {"value_keeps_later_colons", "data: a: b:c\n\n", {{"message", "a: b:c", ""}}, "", {}},
      {"crlf_line_ends", "event: e\r\ndata: x\r\n\r\n", {{"e", "x", ""}}, "", {}},
      {"cr_line_ends", "data: x\rdata: y\r\r", {{"message", "x\ny", ""}}, "", {}},
      {"mixed_line_ends", "data: a\r\ndata: b\rdata: c\n\r\n", {{"message", "a\nb\nc", ""}}, "", {}},
      {"byte_order_mark_at_start", "\xEF\xBB\xBF" "data: bom\n\n", {{"message", "bom", ""}}, "", {}},
      {"second_byte_order_mark_is_data", "\xEF\xBB\xBF\xEF\xBB\xBF" "data: x\n\n", {}, "", {}},
      {"event_type_reset_after_dispatch", "event: a\ndata: 1\n\ndata: 2\n\n", {{"a", "1", ""}, {"message", "2", ""}}, "",
       {}},
      {"event_without_data_is_dropped", "event: lonely\n\ndata: next\n\n", {{"message", "next", ""}}, "", {}},
      {"unfinished_event_is_not_dispatched", "data: done\n\ndata: partial\n", {{"message", "done", ""}}, "", {}},
      {"utf8_data", "data: h\xC3\xA9llo \xE2\x9C\x93\n\n", {{"message", "h\xC3\xA9llo \xE2\x9C\x93", ""}}, "", {}},
  };
}

class HttpSseParserSplits : public ::testing::TestWithParam<SseCase> {};

// Needs first_cut <= second_cut <= stream.size(), or substr throws or takes too much. The parser
// belongs to the caller, who reads its id and retry time afterwards.
std::vector<SseEvent> parse_in_pieces(const std::string& stream, std::size_t first_cut, std::size_t second_cut,
                                      SseParser& parser) {
  std::vector<SseEvent> events;
  auto take = [&](std::string_view piece) {
    // A failed feed is reported and adds no events, and the later pieces are still fed.
    auto parsed = parser.feed(piece);
    EXPECT_TRUE(parsed.has_value());
    if (parsed) events.insert(events.end(), parsed->begin(), parsed->end());
  };
  // With "data: hello\n\n" and cuts at 3 and 5 the pieces are "dat", "a:" and " hello\n\n". Equal
  // cuts, or a cut at either end, give empty pieces, which must change nothing.
  std::string_view all = stream;
  take(all.substr(0, first_cut));
  take(all.substr(first_cut, second_cut - first_cut));
  take(all.substr(second_cut));
  return events;
}

// Every case is parsed whole and cut at every pair of positions, so a split inside a CRLF, inside
// the byte order mark or inside a field name gives the same events.
TEST_P(HttpSseParserSplits, SameEventsWhereverTheStreamIsCut) {
  const SseCase& c = GetParam();
  for (std::size_t first = 0; first <= c.stream.size(); ++first) {
    // Starting at first makes the middle piece empty once, so the stream is also cut in two or
    // left whole. A stream of 13 bytes is parsed 105 times; the work grows with the cube of the
    // length, so table streams should stay short.
    for (std::size_t second = first; second <= c.stream.size(); ++second) {
      // A new parser for each pair of cuts, since an id or retry time left from the last run would
      // hide an error.
      SseParser parser;
      auto events = parse_in_pieces(c.stream, first, second, parser);
      ASSERT_EQ(events, c.events) << "cut at " << first << " and " << second;
      EXPECT_EQ(parser.last_event_id(), c.last_event_id);
      if (c.retry_ms) {
        ASSERT_TRUE(parser.retry().has_value());
        EXPECT_EQ(parser.retry()->count(), *c.retry_ms);
      } else {
        EXPECT_FALSE(parser.retry().has_value());
      }
    }
  }
}

// The case name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(HttpSseTable, HttpSseParserSplits, ::testing::ValuesIn(sse_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HttpSseParser, OneByteAtATime) {
  SseParser parser;
  std::string stream = "\xEF\xBB\xBFid: 9\r\nevent: note\r\ndata: a\r\ndata: b\r\n\r\n";
  std::vector<SseEvent> events;
  for (char c : stream) {
    // The view points at the loop variable and is good for this call only, so the parser must keep
    // its own copy of an unfinished line.
    auto parsed = parser.feed(std::string_view(&c, 1));
    ASSERT_TRUE(parsed);
    events.insert(events.end(), parsed->begin(), parsed->end());
  }
  // Each CRLF arrived in two calls. Were its halves taken as two line ends, a blank line would
  // follow each field and the event would fall apart.
  ASSERT_EQ(events, (std::vector<SseEvent>{{"note", "a\nb", "9"}}));
}

TEST(HttpSseParser, FinishDropsThePartialEventAndKeepsResumptionState) {
  SseParser parser;
  // The id and retry lines are complete and count at once; the last data line has no line end, so
  // it is still pending when finish() is called.
  ASSERT_TRUE(parser.feed("id: 4\nretry: 250\ndata: whole\n\ndata: cut off"));
  parser.finish();
  EXPECT_EQ(parser.last_event_id(), "4");
  EXPECT_EQ(parser.retry()->count(), 250);
  // A reconnected stream starts clean, and may start with its own byte order mark.
  auto events = parser.feed("\xEF\xBB\xBF" "data: again\n\n");
  ASSERT_TRUE(events);
  // The id comes from before finish(), and the data holds nothing of "cut off".
  ASSERT_EQ(*events, (std::vector<SseEvent>{{"message", "again", "4"}}));
}

// A standalone stream lives as long as its connection: what a long comment, event name or a cut
// off event of megabytes needed goes once they are done, and the events after them read as usual.
TEST(HttpSseParser, TheRoomOfALongLineOrDroppedEventGoesWithIt) {
  // The three ways to hold a long text: a comment that is skipped, an event name that is
  // dispatched, and a data line that never ends and is dropped by finish().
  const std::string big(2 * 1024 * 1024, 'z');
  const std::string cases[] = {": " + big + "\n", "event: " + big + "\ndata: x\n\n", "data: " + big};
  for (const auto& stream : cases) {
    SseParser parser;
    constexpr std::size_t kPiece = 16 * 1024;
    for (std::size_t at = 0; at < stream.size(); at += kPiece) ASSERT_TRUE(parser.feed(stream.substr(at, kPiece)));
    parser.finish();
    // The bound is far below the 2 MiB fed, so a buffer that was emptied but kept its room fails
    // here. The first bytes of the stream tell which case it was.
    EXPECT_LT(parser.capacity(), 64u * 1024) << stream.substr(0, 8);
    auto events = parser.feed("data: next\n\n");
    ASSERT_TRUE(events);
    EXPECT_EQ(*events, (std::vector<SseEvent>{{"message", "next", ""}}));
  }
}

TEST(HttpSseParser, OversizedEventFailsInsteadOfGrowing) {
  SseParser parser(64);
  // One value of 40 bytes fits the limit of 64; the second would bring the event to at least 80,
  // though neither line is too long by itself.
  ASSERT_TRUE(parser.feed("data: " + std::string(40, 'a') + "\n"));
  auto failed = parser.feed("data: " + std::string(40, 'b') + "\n");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "event stream event exceeds the limit of 64 bytes");
  // The failure lasts: this blank line would otherwise dispatch the first half of the event as if
  // it were whole.
  EXPECT_FALSE(parser.feed("\n"));

  SseParser line_parser(64);
  // The limit must hold before a line end is seen, or the unfinished line could grow without
  // bound.
  EXPECT_FALSE(line_parser.feed("data: " + std::string(100, 'c')));  // one endless line
}

TEST(HttpSseParser, EventsUnderTheLimitKeepFlowing) {
  // The limit is for one event: 50 bytes fit each time, while a count carried over would pass 64
  // at the second event.
  SseParser parser(64);
  for (int i = 0; i < 100; ++i) {
    auto events = parser.feed("data: " + std::string(50, 'x') + "\n\n");
    ASSERT_TRUE(events);
    ASSERT_EQ(events->size(), 1u);
  }
}

// A data line of megabytes (a page of ten thousand tools) is collected once, in the event's data,
// rather than as a line and then copied: of its allocations one only reaches the line's size.
TEST(HttpSseParser, ALargeDataLineIsCollectedOnceInItsEventsData) {
  if (!test::LargeAllocations::counts()) GTEST_SKIP() << "allocations are not counted in this build";
  const std::string value(2 * 1024 * 1024, 'v');
  const std::string stream = "id: 1\nevent: message\ndata: " + value + "\n\n";
  constexpr std::size_t kPiece = 16 * 1024;
  SseParser parser;
  std::vector<SseEvent> events;
  std::size_t large = 0;
  for (std::size_t at = 0; at < stream.size(); at += kPiece) {
    test::LargeAllocations counted(value.size());
    auto parsed = parser.feed(std::string_view(stream).substr(at, kPiece));
    // Read before the insert below, which copies the event and would add a large allocation of its
    // own.
    large += counted.count();
    ASSERT_TRUE(parsed);
    events.insert(events.end(), parsed->begin(), parsed->end());
  }
  ASSERT_EQ(events.size(), 1u);
  // Compared inside EXPECT_TRUE so that a failure does not print megabytes of text.
  EXPECT_TRUE(events[0].data == value) << "the data is not the line's value";
  EXPECT_EQ(events[0].id, "1");
  EXPECT_EQ(large, 1u);
}

}  // namespace
}  // namespace korvane
