#pragma once
// The answer of starting a sign-in: the flow to poll and the URL to open in the browser.
#include <string>

#include "records/json_types.hpp"

namespace korvane {

struct OAuthStartReply {
  std::string flow_id;
  std::string auth_url;

  bool operator==(const OAuthStartReply&) const = default;
};

// {"flowId", "authUrl"}.
OrderedJson write_oauth_start_reply(const OAuthStartReply& reply);

}  // namespace korvane
