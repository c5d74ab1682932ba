/*
 * Holds the state that connection handlers share in four members, each under a mutex of its own.
 * No method holds two of these at a time, so they need no locking order. Lookups return copies,
 * which stay usable after a replacement or release.
 */
#include "mcp/manager.hpp"

namespace korvane {

void McpManager::set_event_sender(ChannelSender<McpEvent> sender) {
  std::lock_guard lock(event_sender_mutex_);
  event_sender_ = std::move(sender);
}

void McpManager::emit_mcp_event(McpEvent event) {
  std::lock_guard lock(event_sender_mutex_);
  event_sender_.send(std::move(event));
}

void McpManager::set_downstream_sink(std::shared_ptr<DownstreamSink> sink) {
  std::lock_guard lock(sink_mutex_);
  downstream_sink_ = std::move(sink);
}

std::shared_ptr<DownstreamSink> McpManager::get_downstream_sink() const {
  std::lock_guard lock(sink_mutex_);
  return downstream_sink_;
}

void McpManager::add_own_progress_token(const std::string& token) {
  std::lock_guard lock(own_tokens_mutex_);
  own_progress_tokens_.insert(token);
}

void McpManager::register_run(const std::string& run_token, RunningCall call) {
  std::lock_guard lock(runs_mutex_);
  // A token registered twice keeps the later call.
  runs_.insert_or_assign(run_token, std::move(call));
}

std::optional<RunningCall> McpManager::find_run(const std::string& run_token) const {
  std::lock_guard lock(runs_mutex_);
  auto it = runs_.find(run_token);
  if (it == runs_.end()) return std::nullopt;
  return it->second;
}

// The run goes first, in a block that frees its mutex before the second is taken. In between, the
// token still counts as an own progress token though find_run no longer knows it. Releasing an
// unknown token does nothing.
void McpManager::release_run(const std::string& run_token) {
  {
    std::lock_guard lock(runs_mutex_);
    runs_.erase(run_token);
  }
  std::lock_guard lock(own_tokens_mutex_);
  own_progress_tokens_.erase(run_token);
}

bool McpManager::is_run_token(const std::string& token) const {
  std::lock_guard lock(runs_mutex_);
  return runs_.contains(token);
}

bool McpManager::is_own_progress_token(const std::string& token) const {
  std::lock_guard lock(own_tokens_mutex_);
  return own_progress_tokens_.contains(token);
}

}  // namespace korvane
