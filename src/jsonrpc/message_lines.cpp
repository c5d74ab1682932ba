#include "jsonrpc/message_lines.hpp"

#include "jsonrpc/json_rpc.hpp"
#include "records/json_fast_reader.hpp"
#include "records/json_scan.hpp"
#include "records/json_surrogates.hpp"

namespace korvane {

namespace {

// nlohmann's texts open with "[json.exception.parse_error.N] " and may end with "; last read: '…'",
// which would repeat the server's own bytes.
std::string reader_text(std::string what) {
  if (auto pos = what.find("] "); what.starts_with("[json.exception") && pos != std::string::npos) {
    what.erase(0, pos + 2);
  }
  if (auto pos = what.find("; last read: '"); pos != std::string::npos) {
    const auto expected = what.rfind("'; expected ");
    what.erase(pos, expected != std::string::npos && expected > pos ? expected + 1 - pos : std::string::npos);
  }
  return what;
}

}  // namespace

std::expected<Json, ServerJsonError> parse_server_json(std::string_view text, std::size_t max_depth) {
  // The fast reader keeps to the depth limit itself; the library's parser is only given texts
  // checked against it.
  if (auto value = read_plain_json(text, max_depth)) return std::move(*value);
  if (nesting_exceeds(text, max_depth)) {
    return std::unexpected(ServerJsonError{ServerJsonError::Kind::TooDeep, too_deep_text(max_depth)});
  }
  try {
    // What the fast reader does not take, and the wording of every error.
    std::string mended;
    return Json::parse(without_lone_surrogates(text, mended));
  } catch (const Json::out_of_range& e) {
    return std::unexpected(ServerJsonError{ServerJsonError::Kind::OutOfRange, reader_text(e.what())});
  } catch (const Json::exception& e) {
    return std::unexpected(ServerJsonError{ServerJsonError::Kind::NotJson, reader_text(e.what())});
  }
}

std::expected<Json, std::string> parse_message_line(std::string_view line, const MessageLineLimits& limits) {
  if (line.size() > limits.max_line_bytes) {
    return std::unexpected(line_too_long_text(limits.max_line_bytes));
  }
  auto parsed = parse_server_json(line, limits.max_depth);
  if (parsed) return std::move(*parsed);
  switch (parsed.error().kind) {
    case ServerJsonError::Kind::TooDeep:
      return std::unexpected("server sent a message nested deeper than " + std::to_string(limits.max_depth) + " levels");
    case ServerJsonError::Kind::OutOfRange:
      return std::unexpected(std::string("server wrote a number that is out of range"));
    case ServerJsonError::Kind::NotJson:
      break;
  }
  return std::unexpected("server wrote a line that is not JSON: " + parsed.error().detail);
}

std::string line_too_long_text(std::size_t max_line_bytes) {
  return "the server sent a line longer than " + std::to_string(max_line_bytes) + " bytes";
}

std::optional<Json> unreadable_answer(std::string_view line, std::string_view reason) {
  // The server's own requests carry ids from its side: one of them must never fail ours.
  if (find_top_level_member(line, "method")) return std::nullopt;
  if (!find_top_level_member(line, "result") && !find_top_level_member(line, "error")) return std::nullopt;
  auto id = read_top_level_member(line, "id");
  if (!id || !(id->is_string() || id->is_number_integer())) return std::nullopt;
  JsonRpcError error{kJsonRpcParseError, "the server's answer cannot be read: " + std::string(reason), std::nullopt};
  return make_error_response(*id, error);
}

void LineSplitter::drop_consumed() {
  if (start_ == 0) return;
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = scanned_ = 0;
  } else if (start_ * 2 >= buffer_.size()) {  // keeps the buffer from growing with consumed lines
    buffer_.erase(0, start_);
    scanned_ -= start_;
    start_ = 0;
  } else {
    return;
  }
  if (buffer_.capacity() > kKeptRoom && buffer_.size() <= kKeptRoom / 2) buffer_.shrink_to_fit();
}

void LineSplitter::append(std::string_view bytes) {
  drop_consumed();
  buffer_.append(bytes);
}

char* LineSplitter::prepare(std::size_t size) {
  drop_consumed();
  prepared_from_ = buffer_.size();
  // Not zero-filled: the read writes what commit keeps.
  buffer_.resize_and_overwrite(prepared_from_ + size, [](char*, std::size_t n) { return n; });
  return buffer_.data() + prepared_from_;
}

void LineSplitter::commit(std::size_t written) { buffer_.resize(prepared_from_ + written); }

std::expected<std::optional<std::string_view>, std::string> LineSplitter::next_line() {
  drop_consumed();
  const auto newline = buffer_.find('\n', scanned_);
  if (newline == std::string::npos) {
    scanned_ = buffer_.size();
    std::size_t pending = buffer_.size() - start_;
    // A carriage return at the end may begin the line break, which a line's length leaves out.
    if (pending > 0 && buffer_.back() == '\r') --pending;
    if (pending > max_line_bytes_) {
      return std::unexpected(line_too_long_text(max_line_bytes_));
    }
    return std::optional<std::string_view>{};
  }
  std::size_t end = newline;
  if (end > start_ && buffer_[end - 1] == '\r') --end;
  const std::string_view line(buffer_.data() + start_, end - start_);
  start_ = newline + 1;
  scanned_ = start_;
  if (line.size() > max_line_bytes_) {
    return std::unexpected(line_too_long_text(max_line_bytes_));
  }
  return std::optional<std::string_view>{line};
}

}  // namespace korvane
