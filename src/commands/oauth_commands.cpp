/*
 * Turns the sign-in flow functions into window commands that log what happened and answer JSON or
 * an error text. oauth_start creates the flow and hands out its id, which the window passes back
 * to oauth_poll and oauth_cancel. Nothing is kept here between the calls: the flow's progress
 * lives in the registry that the application state holds.
 */
#include "commands/oauth_commands.hpp"

#include "commands/command_log.hpp"
#include "oauth/oauth_start_reply.hpp"
#include "platform/url_opener.hpp"
#include "telemetry/logging.hpp"

namespace korvane {

namespace {

// A missing opener is an ordinary error, so oauth_start handles it like a page that failed to
// open.
std::expected<void, std::string> open_in_browser(AppState& state, const std::string& url) {
  if (!state.url_opener) return std::unexpected(std::string("no browser opener is available"));
  return state.url_opener->open(url);
}

}  // namespace

boost::asio::awaitable<CommandResult> oauth_start(AppState& state, std::string url, OAuthSignInOptions options) {
  auto started = co_await start_oauth_flow(state.oauth_flows, std::move(url), std::move(options));
  if (!started) {
    // Logged before the return below moves the error text out.
    log_event(LogLevel::Warn, kCommandsLogTarget, "sign-in could not start", OrderedJson{{"error", started.error()}});
    co_return std::unexpected(std::move(started.error()));
  }
  // The flow's id only: the authorization address carries the flow's state and challenge.
  log_event(LogLevel::Info, kCommandsLogTarget, "sign-in started", OrderedJson{{"flow_id", started->flow_id}});
  // The flow waits whether or not the page opened: the user may open the URL by hand.
  if (auto opened = open_in_browser(state, started->auth_url); !opened) {
    log_event(LogLevel::Warn, kCommandsLogTarget, kBrowserNotOpened, OrderedJson{{"error", opened.error()}});
  }
  co_return answer_json(write_oauth_start_reply(OAuthStartReply{started->flow_id, started->auth_url}));
}

boost::asio::awaitable<CommandResult> oauth_poll(AppState& state, std::string flow_id) {
  auto poll = co_await poll_oauth_flow(*state.oauth_flows, flow_id);
  if (!poll) {
    log_event(LogLevel::Warn, kCommandsLogTarget, "sign-in failed",
              OrderedJson{{"flow_id", flow_id}, {"error", poll.error()}});
    co_return std::unexpected(std::move(poll.error()));
  }
  // Anything short of Ready answers null, so the window can simply ask again.
  if (*poll != OAuthPoll::Ready) co_return answer_null();
  log_event(LogLevel::Info, kCommandsLogTarget, "sign-in completed", OrderedJson{{"flow_id", flow_id}});
  // The answer is JSON text, so this is the boolean true and not a quoted string.
  co_return CommandResult(std::string("true"));
}

boost::asio::awaitable<CommandResult> oauth_cancel(AppState& state, std::string flow_id) {
  // Logged first because the id is moved into the removal below.
  log_event(LogLevel::Info, kCommandsLogTarget, "sign-in cancelled", OrderedJson{{"flow_id", flow_id}});
  co_await remove_oauth_flow(*state.oauth_flows, std::move(flow_id));
  co_return answer_null();
}

}  // namespace korvane
