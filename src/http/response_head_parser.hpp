#pragma once
// Collects the response head from the header lines curl hands over one by one. Interim 1xx
// heads are skipped; lines after the final head (trailers) are only measured. The bounds are
// those of the head readers elsewhere in the program: a field of at most 65,535 bytes, and at
// most 300 KB of head (interim heads included) and as much again of trailers.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "http/http_types.hpp"

namespace korvane {

class ResponseHeadParser {
 public:
  static constexpr std::size_t kFieldLimit = 65535;
  static constexpr std::size_t kSectionLimit = 300 * 1024;

  // One line as received, with or without its line end. True once the final head is complete.
  bool take_line(std::string_view line);
  bool complete() const { return complete_; }
  const HttpResponseHead& head() const { return head_; }
  // The final head, moved out once it is complete; head() is empty after it.
  HttpResponseHead take_head() { return std::move(head_); }
  // Why the answer cannot be read, once a line has passed a bound ("header field too large") or
  // would end the head for curl but not for this reader.
  const std::optional<std::string>& refusal() const { return refusal_; }

 private:
  void measure(std::string_view line);

  HttpResponseHead head_;
  bool complete_ = false;
  bool at_head_start_ = true;  // the next line is a status line
  std::size_t head_bytes_ = 0;
  std::size_t trailer_bytes_ = 0;
  std::optional<std::string> refusal_;
};

}  // namespace korvane
