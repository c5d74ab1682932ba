#include "http/response_head_parser.hpp"

#include <charconv>
#include <utility>

namespace korvane {
namespace {

std::string_view trim_spaces(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

void ResponseHeadParser::measure(std::string_view line) {
  std::size_t content = line.size();
  while (content > 0 && (line[content - 1] == '\n' || line[content - 1] == '\r')) --content;
  std::size_t& section = complete_ ? trailer_bytes_ : head_bytes_;
  section += line.size();
  if (content > kFieldLimit) {
    refusal_ = complete_ ? "trailer field too large" : "header field too large";
  } else if (section > kSectionLimit) {
    refusal_ = complete_ ? "trailer section too large" : "header limit exceeded";
  }
}

bool ResponseHeadParser::take_line(std::string_view line) {
  if (!refusal_) measure(line);
  if (complete_) return true;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  // curl ends the head at any line that begins with a carriage return, so "\rX: y" would start
  // the body where this reader still sees a field: the two must never disagree on the head's end.
  if (!line.empty() && line.front() == '\r') {
    if (!refusal_) refusal_ = "a header line begins with a carriage return";
    return false;
  }

  if (line.empty()) {
    if (head_.status >= 200 || head_.status == 101) {
      complete_ = true;
    } else {
      head_ = HttpResponseHead{};  // an interim head such as 100 Continue
      at_head_start_ = true;
    }
    return complete_;
  }
  // Only a head's first line is its status line, as for curl; later, "HTTP/…" is a field.
  const bool first_line = std::exchange(at_head_start_, false);
  if (first_line && line.starts_with("HTTP/")) {
    head_ = HttpResponseHead{};
    head_.headers.reserve(kTypicalHeaderFields);
    std::size_t space = line.find(' ');
    head_.version.assign(line.substr(0, space));
    if (space != std::string_view::npos) {
      std::string_view code = trim_spaces(line.substr(space + 1)).substr(0, 3);
      int status = 0;
      auto [ptr, ec] = std::from_chars(code.data(), code.data() + code.size(), status);
      if (ec == std::errc() && ptr == code.data() + code.size()) head_.status = status;
    }
    return false;
  }
  if (line.front() == ' ' || line.front() == '\t') {
    // An obsolete folded continuation of the previous field.
    head_.headers.extend_last(trim_spaces(line));
    return false;
  }
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  head_.headers.add(std::string(trim_spaces(line.substr(0, colon))), std::string(trim_spaces(line.substr(colon + 1))));
  return false;
}

}  // namespace korvane
