/*
 * Builds the table through which the connection commands reach the connection manager and
 * analytics. The entries pass their arguments straight on, so the rules about events, secrets and
 * answers stay in the commands that call the table.
 */
#include "commands/connect_ops.hpp"

#include "commands/app_state.hpp"
#include "mcp_client/http_connect.hpp"
#include "mcp_client/manager.hpp"
#include "mcp_client/stdio_connect.hpp"
#include "oauth/oauth_connect.hpp"
#include "telemetry/analytics.hpp"

namespace korvane {

// The lambdas only forward: every operation is a coroutine that takes its arguments by value and
// keeps the manager alive through its own shared pointer.
ConnectOps app_connect_ops(std::shared_ptr<AppState> state) {
  // The lambdas copy this pointer and not the AppState, so the table, and a copy of it, keeps the
  // manager alive without holding the rest of the state.
  std::shared_ptr<McpManager> mcp = state->mcp;
  ConnectOps ops;
  ops.connect_stdio = [mcp](std::string id, std::string command, std::vector<std::string> args, StringMap env) {
    return korvane::connect_stdio(mcp, std::move(id), std::move(command), std::move(args), std::move(env));
  };
  ops.connect_http = [mcp](std::string id, std::string url, std::optional<std::string> bearer, StringMap headers) {
    return korvane::connect_http(mcp, std::move(id), std::move(url), std::move(bearer), std::move(headers));
  };
  ops.refresh_oauth_credentials = [mcp](std::string url, OAuthCreds creds) {
    return korvane::refresh_oauth_credentials(mcp, std::move(url), std::move(creds));
  };
  ops.connect_http_oauth = [mcp](std::string id, std::string url, OAuthCreds creds) {
    return korvane::connect_http_oauth(mcp, std::move(id), std::move(url), std::move(creds));
  };
  ops.connection_transport_label = [mcp](std::string id) { return mcp->connection_transport_label(std::move(id)); };
  ops.close_connection = [mcp](std::string id) { return mcp->close_connection(std::move(id)); };
  // Needs no manager, so it captures nothing, and it is a plain call: the caller has nothing to
  // await.
  ops.capture_event = [](std::string_view event, const Json& properties) { korvane::capture_event(event, properties); };
  return ops;
}

}  // namespace korvane
