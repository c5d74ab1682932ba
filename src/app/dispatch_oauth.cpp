// Commands of the OAuth sign-in flows.
#include "app/dispatch_support.hpp"
#include "commands/app_state.hpp"
#include "commands/oauth_commands.hpp"

namespace korvane::dispatch {

namespace {

// `context` refers to the copy held by the spawned task, which awaits this body, so the state
// stays alive across every suspension.
boost::asio::awaitable<CommandResult> oauth_start_body(const DispatchContext& context, std::string url) {
  // The options keep their defaults: the url is the only thing the request supplies.
  OAuthSignInOptions options;
  co_return co_await oauth_start(*context.state, std::move(url), std::move(options));
}

boost::asio::awaitable<CommandResult> oauth_poll_body(const DispatchContext& context, std::string flow_id) {
  co_return co_await oauth_poll(*context.state, std::move(flow_id));
}

boost::asio::awaitable<CommandResult> oauth_cancel_body(const DispatchContext& context, std::string flow_id) {
  co_return co_await oauth_cancel(*context.state, std::move(flow_id));
}

}  // namespace

// Every case moves the request into a task that extracts the arguments and answers later, so the
// request must not be touched after spawn_command. An id without a case is neither moved nor
// answered.
void dispatch_oauth_command(CommandId id, CommandRequest& request, const DispatchContext& context) {
  switch (id) {
    case CommandId::OAuthStart:
      return spawn_command(std::move(request), context, oauth_start_body, text("url"));
    case CommandId::OAuthPoll:
      return spawn_command(std::move(request), context, oauth_poll_body, text("flowId"));
    case CommandId::OAuthCancel:
      return spawn_command(std::move(request), context, oauth_cancel_body, text("flowId"));
    default:
      break;
  }
}

}  // namespace korvane::dispatch
