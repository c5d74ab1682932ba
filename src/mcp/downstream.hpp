#pragma once
// The table of operations through which connection handlers reach the proxy's downstream
// clients. The proxy implements it; none of its operations fails or waits for a client.
#include <cstdint>
#include <optional>
#include <string>

#include "mcp/peer.hpp"

namespace korvane {

enum class DownstreamCapability : std::uint8_t { Sampling = 0, Elicitation = 1, Roots = 2 };
enum class ListChangedKind : std::uint8_t { Tools = 0, Resources = 1, Prompts = 2 };

struct DownstreamClientRef {
  std::string name;
  PeerHandle peer;  // the client's connection to the proxy, on which the proxy is the server
  std::uint64_t client_id = 0;
  // The capabilities the client declared in its initialize request (for the sampling-tools check).
  Json capabilities = Json::object();
};

struct OutgoingFlow {
  std::string server_id;
  std::string client;
  std::string method;
  std::string request_text;
  std::string response_text;
  std::uint64_t ms = 0;
  std::uint16_t status = 0;
};

class DownstreamSink {
 public:
  virtual ~DownstreamSink() = default;
  // The most recently registered client that declared the capability.
  virtual std::optional<DownstreamClientRef> find_client(DownstreamCapability capability) = 0;
  virtual void remove_client(std::uint64_t client_id) = 0;
  virtual void record_outgoing_flow(OutgoingFlow flow) = 0;
  virtual void list_changed(ListChangedKind kind) = 0;
  // The notifications' parameters exactly as the server sent them.
  virtual void progress(Json params) = 0;
  virtual void logging_message(Json params) = 0;
  virtual void resource_updated(Json params) = 0;
};

}  // namespace korvane
