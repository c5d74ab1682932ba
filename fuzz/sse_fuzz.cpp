// The SSE parser: an event stream body fed whole and fed in pieces cut anywhere must give the
// same events, the same last event id and the same retry time, or fail alike.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_input.hpp"
#include "http/sse_parser.hpp"

namespace korvane::fuzz {
namespace {

// A small event limit, so that an input can reach the failure of a too large event.
constexpr std::size_t kMaxEventBytes = 1024;

struct Reading {
  std::vector<SseEvent> events;
  bool failed = false;
  std::string last_event_id;
  std::optional<std::chrono::milliseconds> retry;
};

Reading read_stream(const std::vector<std::string_view>& pieces) {
  SseParser parser(kMaxEventBytes);
  Reading reading;
  for (const auto piece : pieces) {
    auto events = parser.feed(piece);
    if (!events) {
      reading.failed = true;
      check(!parser.feed("data: more\n\n"), "a failed parser reads on");
      break;
    }
    for (auto& event : *events) reading.events.push_back(std::move(event));
  }
  parser.finish();
  reading.last_event_id = parser.last_event_id();
  reading.retry = parser.retry();
  return reading;
}

}  // namespace
}  // namespace korvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvane::fuzz;
  const auto stream = as_text(data, size);
  const Reading whole = read_stream({stream});
  const Reading cut = read_stream(pieces_of(stream, 16));
  check(whole.failed == cut.failed, "the stream fails only when fed in one piece, or only in pieces");
  if (whole.failed) return 0;
  check(whole.events == cut.events, "pieces give other events than the whole stream");
  check(whole.last_event_id == cut.last_event_id, "pieces give another last event id");
  check(whole.retry == cut.retry, "pieces give another retry time");
  return 0;
}
