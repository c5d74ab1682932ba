// The child-process transport's framing: a server's output cut into lines (appended whole, or
// read straight into the splitter's buffer in pieces cut anywhere, as the transport reads its
// pipe), each line read as a message or, when it cannot be, as an answer whose id can still be
// found, as the transport does.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "fuzz_input.hpp"
#include "jsonrpc/json_rpc.hpp"
#include "jsonrpc/message_lines.hpp"

namespace korvane::fuzz {
namespace {

// Small bounds, so that an input reaches the failures of a long line and of deep nesting.
constexpr MessageLineLimits kLimits{.max_line_bytes = 256, .max_depth = 16};

struct Lines {
  std::vector<std::string> lines;
  bool failed = false;
};

// Takes every complete line; false once the splitter failed.
bool take_lines(LineSplitter& splitter, Lines& out) {
  for (;;) {
    auto line = splitter.next_line();
    if (!line) {
      out.failed = true;
      return false;
    }
    if (!*line) return true;
    out.lines.emplace_back(**line);
  }
}

Lines split_whole(std::string_view output) {
  LineSplitter splitter(kLimits.max_line_bytes);
  splitter.append(output);
  Lines lines;
  take_lines(splitter, lines);
  return lines;
}

Lines split_as_read(std::string_view output) {
  LineSplitter splitter(kLimits.max_line_bytes);
  Lines lines;
  for (const auto piece : pieces_of(output, 96)) {
    // The transport prepares a whole read's room and commits what the read gave.
    char* room = splitter.prepare(piece.size() + 32);
    std::memcpy(room, piece.data(), piece.size());
    splitter.commit(piece.size());
    if (!take_lines(splitter, lines)) break;
  }
  return lines;
}

void read_line(std::string_view line) {
  auto message = parse_message_line(line, kLimits);
  if (message) {
    (void)read_json_rpc_message(std::move(*message));
    return;
  }
  if (auto answer = unreadable_answer(line, message.error())) {
    const auto shape = read_json_rpc_message(*answer);
    check(shape && std::holds_alternative<JsonRpcErrorResponse>(*shape), "an unreadable answer is no error answer");
  }
}

}  // namespace
}  // namespace korvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvane::fuzz;
  const auto output = as_text(data, size);
  const Lines whole = split_whole(output);
  const Lines read = split_as_read(output);
  check(whole.failed == read.failed, "a line is too long only when read in one piece, or only in pieces");
  check(whole.lines == read.lines, "pieces give other lines than the whole output");
  for (const auto& line : whole.lines) read_line(line);
  return 0;
}
