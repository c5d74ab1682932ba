// Commands that control the local proxy, its access token and its flow log.
#include "app/dispatch_support.hpp"
#include "commands/app_state.hpp"
#include "commands/proxy_token.hpp"

namespace korvane::dispatch {

void dispatch_proxy_command(CommandId id, CommandRequest& request, const DispatchContext& context) {
  const auto& in = request.input;
  auto not_built = [&](auto&&...) { return not_built_yet(in); };
  switch (id) {
    case CommandId::ProxyTokenReveal:
      return run_quick(request, no_args(), [&] { return proxy_token_reveal(*context.state); });
    case CommandId::ProxyTokenRegenerate:
      return run_quick(request, no_args(), [&] { return proxy_token_regenerate(*context.state); });
    case CommandId::ProxyFlows:
    case CommandId::ProxyClearFlows:
      return run_quick(request, no_args(), not_built);
    case CommandId::ProxyFlowDetail:
      return run_quick(request, extract_args(in, u64("id")), not_built);
    case CommandId::ProxyStatus:
    case CommandId::ProxyStart:
    case CommandId::ProxyStop:
      return spawn_not_built(std::move(request), context);
    case CommandId::ProxySetConfig:
      return spawn_not_built(std::move(request), context, proxy_config("config"));
    default:
      break;
  }
}

}  // namespace korvane::dispatch
