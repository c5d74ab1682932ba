#pragma once
// Collects the response head from the header lines curl hands over one by one. Interim 1xx
// heads are skipped, and lines after the final head (trailers) are ignored.
#include <string_view>

#include "http/http_types.hpp"

namespace korvane {

class ResponseHeadParser {
 public:
  // One line as received, with or without its line end. True once the final head is complete.
  bool take_line(std::string_view line);
  bool complete() const { return complete_; }
  const HttpResponseHead& head() const { return head_; }

 private:
  HttpResponseHead head_;
  bool complete_ = false;
};

}  // namespace korvane
