#pragma once
// Turns a failed curl transfer into the text the user sees. The wording follows the usual HTTP
// client phrasing ("error trying to connect", "dns error", "Connection refused", "timed out")
// because the connect hints shown to the user match on those words.
#include <string>
#include <string_view>

#include "http/http_types.hpp"

namespace korvane {

enum class TransferPhase {
  Connecting,    // DNS, TCP or TLS not yet done
  AwaitingHead,  // request sent, no final response head yet
  ReadingBody,   // head received
};

// curl_code is a CURLcode; detail is curl's error buffer (may be empty); os_errno is the
// system error curl recorded (0 when none).
HttpError describe_curl_failure(int curl_code, std::string_view url, std::string_view detail, int os_errno,
                                TransferPhase phase);

// The failure of a transfer that saw no response byte for `idle_ms` milliseconds.
HttpError describe_idle_timeout(std::string_view url, long long idle_ms, TransferPhase phase);

HttpError body_too_large_error(unsigned long long limit);
HttpError cancelled_error(std::string_view why);

}  // namespace korvane
