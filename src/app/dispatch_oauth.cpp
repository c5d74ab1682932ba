// Commands of the OAuth sign-in flows.
#include "app/dispatch_support.hpp"
#include "commands/app_state.hpp"

namespace korvane::dispatch {

void dispatch_oauth_command(CommandId id, CommandRequest& request, const DispatchContext& context) {
  switch (id) {
    case CommandId::OAuthStart:
      return spawn_not_built(std::move(request), context, text("url"));
    case CommandId::OAuthPoll:
    case CommandId::OAuthCancel:
      return spawn_not_built(std::move(request), context, text("flowId"));
    default:
      break;
  }
}

}  // namespace korvane::dispatch
