#include "http/sse_parser.hpp"

#include <charconv>


namespace korvane {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The first CR or LF at or after pos. find_first_of would call memchr on the two-byte set once
// for every byte of the line.
std::size_t find_line_end(std::string_view bytes, std::size_t pos) {
  for (std::size_t i = pos; i < bytes.size(); ++i) {
    if (bytes[i] == '\n' || bytes[i] == '\r') return i;
  }
  return std::string_view::npos;
}

}  // namespace

SseParser::SseParser(std::size_t max_event_bytes) : max_event_bytes_(max_event_bytes) {}

std::expected<std::vector<SseEvent>, SseError> SseParser::feed(std::string_view bytes) {
  std::vector<SseEvent> out;
  if (failed_) return std::unexpected(SseError{"event stream failed earlier"});
  if (at_stream_start_) {
    // The mark may itself be split across chunks: hold the bytes back until it is decided.
    line_.append(bytes);
    if (line_.size() < kByteOrderMark.size() && kByteOrderMark.starts_with(line_)) return out;
    at_stream_start_ = false;
    std::string pending = std::move(line_);
    line_.clear();
    std::string_view rest = pending;
    if (rest.starts_with(kByteOrderMark)) rest.remove_prefix(kByteOrderMark.size());
    auto parsed = feed(rest);
    return parsed;
  }

  std::size_t pos = 0;
  if (skip_line_feed_ && !bytes.empty()) {
    skip_line_feed_ = false;
    if (bytes.front() == '\n') pos = 1;
  }
  while (pos < bytes.size()) {
    std::size_t end = find_line_end(bytes, pos);
    if (end == std::string_view::npos) {
      collect(bytes.substr(pos));
      start_data_line_if_sure();
      break;
    }
    collect(bytes.substr(pos, end - pos));
    // A whole line counts against the limit as an unfinished one does, so that where the chunks
    // end does not decide whether the stream fails.
    if (held_bytes() > max_event_bytes_) break;
    if (bytes[end] == '\r') {
      if (end + 1 < bytes.size()) {
        pos = bytes[end + 1] == '\n' ? end + 2 : end + 1;
      } else {
        skip_line_feed_ = true;
        pos = end + 1;
      }
    } else {
      pos = end + 1;
    }
    if (in_data_line()) {
      take_field("data", {});  // its value is in the data already
      data_field_bytes_ = 0;
    } else {
      take_line(line_, out);
    }
    clear_text(line_);
    if (data_.size() > max_event_bytes_) break;
  }
  if (held_bytes() > max_event_bytes_) {
    failed_ = true;
    return std::unexpected(
        SseError{"event stream event exceeds the limit of " + std::to_string(max_event_bytes_) + " bytes"});
  }
  return out;
}

void SseParser::start_data_line_if_sure() {
  constexpr std::string_view kField = "data:";
  // The value starts after one optional space, so the byte after the colon must be known.
  if (in_data_line() || line_.size() <= kField.size() || !line_.starts_with(kField)) return;
  const std::size_t value = line_[kField.size()] == ' ' ? kField.size() + 1 : kField.size();
  data_.append(std::string_view(line_).substr(value));
  clear_text(line_);
  data_field_bytes_ = value;
}

void SseParser::finish() {
  data_field_bytes_ = 0;
  clear_text(line_);
  clear_text(event_type_);
  clear_text(data_);
  has_data_ = false;
  skip_line_feed_ = false;
  at_stream_start_ = true;
}

void SseParser::take_line(std::string_view line, std::vector<SseEvent>& out) {
  if (line.empty()) {
    dispatch(out);
    return;
  }
  if (line.front() == ':') return;  // a comment, often a keep-alive
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) {
    take_field(line, {});
    return;
  }
  std::string_view value = line.substr(colon + 1);
  if (value.starts_with(' ')) value.remove_prefix(1);
  take_field(line.substr(0, colon), value);
}

void SseParser::take_field(std::string_view field, std::string_view value) {
  if (field == "event") {
    event_type_.assign(value);
  } else if (field == "data") {
    data_.append(value);
    data_.push_back('\n');
    has_data_ = true;
  } else if (field == "id") {
    if (value.find('\0') == std::string_view::npos) last_event_id_.assign(value);
  } else if (field == "retry") {
    if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos) return;
    long long ms = 0;
    auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), ms);
    if (ec == std::errc() && ptr == value.data() + value.size()) retry_ = std::chrono::milliseconds(ms);
  }
}

void SseParser::dispatch(std::vector<SseEvent>& out) {
  if (has_data_) {
    data_.pop_back();  // the line feed after the last data line
    out.push_back(SseEvent{event_type_.empty() ? std::string("message") : event_type_, std::move(data_),
                           last_event_id_});
  }
  clear_text(event_type_);
  data_.clear();
  has_data_ = false;
}

void SseParser::clear_text(std::string& text) {
  // A few socket reads' worth: what ordinary fields and the start of a data line need.
  constexpr std::size_t kKeptRoom = 64 * 1024;
  text.clear();
  if (text.capacity() > kKeptRoom) text.shrink_to_fit();
}

}  // namespace korvane
