#include "commands/tool_run_commands.hpp"

#include "commands/args_json.hpp"
#include "commands/request_answers.hpp"
#include "mcp_client/manager.hpp"
#include "telemetry/analytics.hpp"

namespace korvane {
namespace {

constexpr std::string_view kCancelReason = "cancelled by user";

// Removes the run token from both registries when the call ends, however it ends.
class RunRelease {
 public:
  RunRelease(std::shared_ptr<McpManager> manager, std::string run_token)
      : manager_(std::move(manager)), run_token_(std::move(run_token)) {}
  RunRelease(const RunRelease&) = delete;
  RunRelease& operator=(const RunRelease&) = delete;
  ~RunRelease() { release(); }

  void release() {
    if (!manager_) return;
    manager_->release_run(run_token_);
    manager_.reset();
  }

 private:
  std::shared_ptr<McpManager> manager_;
  std::string run_token_;
};

}  // namespace

boost::asio::awaitable<CommandResult> tool_call(AppState& state, std::string id, std::string tool,
                                                std::string args_json, std::string run_token) {
  // The arguments are read before the connection is looked up, so a typing error is told first.
  auto arguments = read_args_json(args_json);
  if (!arguments) co_return std::unexpected(std::move(arguments.error()));
  auto peer = co_await state.mcp->get_peer(id);
  if (!peer) co_return std::unexpected(peer.error().to_string());

  // Own before sent: progress that beats the registry entry must not reach the proxy's clients.
  state.mcp->add_own_progress_token(run_token);
  RunRelease release(state.mcp, run_token);

  Json params = {{"name", std::move(tool)}, {"_meta", {{"progressToken", run_token}}}};
  if (*arguments) params["arguments"] = std::move(**arguments);
  PendingRequest pending = peer->start_request("tools/call", std::move(params));
  state.mcp->register_run(run_token, RunningCall{*peer, pending.id()});

  auto result = co_await pending.response();
  if (!result) co_return request_failure_answer(result.error());
  CommandResult answer = co_await write_answer(std::move(*result), tool_call_answer);
  release.release();
  if (answer) capture_event("tool_run", Json::object());
  co_return answer;
}

boost::asio::awaitable<CommandResult> run_cancel(AppState& state, std::string run_token) {
  auto call = state.mcp->find_run(run_token);
  if (!call) co_return answer_null();
  // A failed notice changes nothing for the window: the call has ended here either way.
  (void)co_await call->peer.cancel_request(call->request_id, std::string(kCancelReason));
  co_return answer_null();
}

}  // namespace korvane
