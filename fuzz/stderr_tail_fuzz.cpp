// The last lines of a child server's standard error: whatever the server prints, however the
// pipe cuts it, the kept text is the same, valid UTF-8, and at most the kept number of lines.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_input.hpp"
#include "mcp_client/stderr_tail.hpp"
#include "telemetry/log_tail.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvane;
  using namespace korvane::fuzz;
  const auto printed = as_text(data, size);
  // Small bounds, so that an input reaches the cut of a long line and the end of the ring.
  const StderrTailLimits limits{.lines = 4, .line_bytes = 16};
  StderrTail whole(limits);
  whole.append(printed);
  StderrTail read(limits);
  for (const auto piece : pieces_of(printed, 24)) read.append(piece);
  const std::string text = whole.text();
  check(read.text() == text, "pieces give other lines than the whole output");
  check(utf8_lossy(text) == text, "the lines are not valid UTF-8");
  check(static_cast<std::size_t>(std::ranges::count(text, '\n')) < limits.lines || text.empty(),
        "more lines than the tail keeps");
  const std::string failure = with_server_stderr("the server closed its output", text);
  check(without_server_stderr(failure) == "the server closed its output", "the lines run into the failure's text");
  return 0;
}
