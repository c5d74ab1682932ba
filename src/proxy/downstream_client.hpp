#pragma once
// A proxy client that initialized a session with the proxy. The session's connection handle and
// notification queue join this record with the downstream bridge.
#include <cstdint>
#include <string>

#include "records/json_types.hpp"

namespace korvane {

struct DownstreamClient {
  std::uint64_t id = 0;  // from ProxyState::next_client_id, the first client gets 1
  std::string name;      // clientInfo.name of its initialize request
  Json capabilities = Json::object();  // as declared; only sampling, elicitation and roots matter
};

}  // namespace korvane
