#pragma once
// The MCP client manager: the slots and registries that connection handlers consult. The
// registry of live connections and the health monitors join it later; what is here is what the
// handlers need: the event sender, the downstream sink, the run registry and own progress tokens.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "mcp/downstream.hpp"
#include "mcp/events.hpp"
#include "mcp/peer.hpp"
#include "runtime/channel.hpp"

namespace korvane {

// A tool run of the application: the connection it was sent on and its request id.
struct RunningCall {
  PeerHandle peer;
  JsonRpcId request_id;
};

class McpManager {
 public:
  void set_event_sender(ChannelSender<McpEvent> sender);
  // Dropped silently while no sender is installed or the receiver is gone.
  void emit_mcp_event(McpEvent event);

  void set_downstream_sink(std::shared_ptr<DownstreamSink> sink);
  std::shared_ptr<DownstreamSink> get_downstream_sink() const;

  // The steps of a tool run, in the order the tool call takes them.
  void add_own_progress_token(const std::string& token);
  void register_run(const std::string& run_token, RunningCall call);
  std::optional<RunningCall> find_run(const std::string& run_token) const;
  void release_run(const std::string& run_token);

  bool is_run_token(const std::string& token) const;
  bool is_own_progress_token(const std::string& token) const;

 private:
  mutable std::mutex event_sender_mutex_;
  ChannelSender<McpEvent> event_sender_;
  mutable std::mutex sink_mutex_;
  std::shared_ptr<DownstreamSink> downstream_sink_;
  mutable std::mutex runs_mutex_;
  std::unordered_map<std::string, RunningCall> runs_;
  mutable std::mutex own_tokens_mutex_;
  std::unordered_set<std::string> own_progress_tokens_;
};

}  // namespace korvane
