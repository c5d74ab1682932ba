// Commands that control the local proxy, its access token and its flow log.
#include "app/dispatch_support.hpp"
#include "commands/app_state.hpp"
#include "commands/proxy_commands.hpp"
#include "commands/proxy_token.hpp"
#include "proxy/flow_log.hpp"
#include "proxy/proxy_state.hpp"

namespace korvane::dispatch {

namespace {

// The flow list and its clearing belong to the dispatcher itself; neither fails.
CommandResult proxy_flows_body(AppState& state) { return answer_json(write_proxy_flows(list_flows(*state.proxy))); }

// Clears the log before answering, so the null answer means the clearing has already happened.
CommandResult proxy_clear_flows_body(AppState& state) {
  clear_flows(*state.proxy);
  return answer_null();
}

// The four bodies from here on are coroutines because the proxy calls they make are awaited;
// run_quick cannot await, so they need spawn_command.
boost::asio::awaitable<CommandResult> proxy_status_body(const DispatchContext& context) {
  co_return co_await proxy_status(*context.state);
}

boost::asio::awaitable<CommandResult> proxy_start_body(const DispatchContext& context) {
  co_return co_await proxy_start(*context.state);
}

boost::asio::awaitable<CommandResult> proxy_stop_body(const DispatchContext& context) {
  co_return co_await proxy_stop(*context.state);
}

// The config is taken by value and moved on, so this coroutine owns it until proxy_set_config
// receives it.
boost::asio::awaitable<CommandResult> proxy_set_config_body(const DispatchContext& context, ProxyConfig config) {
  co_return co_await proxy_set_config(*context.state, std::move(config));
}

}  // namespace

// Token and flow commands answer before this returns; status, start, stop and config changes
// answer later from a task. An id without a case leaves the request unanswered.
void dispatch_proxy_command(CommandId id, CommandRequest& request, const DispatchContext& context) {
  // Refers into the request, so it may be read only in the quick cases. The spawned ones move the
  // request away and pass specs instead, which the task applies to its own copy.
  const auto& in = request.input;
  switch (id) {
    case CommandId::ProxyTokenReveal:
      return run_quick(request, no_args(), [&] { return proxy_token_reveal(*context.state); });
    case CommandId::ProxyTokenRegenerate:
      return run_quick(request, no_args(), [&] { return proxy_token_regenerate(*context.state); });
    case CommandId::ProxyFlows:
      return run_quick(request, no_args(), [&] { return proxy_flows_body(*context.state); });
    case CommandId::ProxyClearFlows:
      return run_quick(request, no_args(), [&] { return proxy_clear_flows_body(*context.state); });
    case CommandId::ProxyFlowDetail:
      // The id is extracted before run_quick is entered; if that fails, its error is the answer
      // and proxy_flow_detail is not called.
      return run_quick(request, extract_args(in, u64("id")),
                       [&](std::uint64_t flow_id) { return proxy_flow_detail(*context.state, flow_id); });
    case CommandId::ProxyStatus:
      return spawn_command(std::move(request), context, proxy_status_body);
    case CommandId::ProxyStart:
      return spawn_command(std::move(request), context, proxy_start_body);
    case CommandId::ProxyStop:
      return spawn_command(std::move(request), context, proxy_stop_body);
    case CommandId::ProxySetConfig:
      // A config that cannot be extracted is answered from inside the task, and proxy_set_config
      // never runs.
      return spawn_command(std::move(request), context, proxy_set_config_body, proxy_config("config"));
    default:
      break;
  }
}

}  // namespace korvane::dispatch
