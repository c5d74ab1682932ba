/*
 * Builds a ConnectOps whose callbacks point back at this struct and read its fields at call time,
 * so answers can be changed after the operations were handed out. The struct must therefore stay
 * in place and outlive them. Label lookups are the one operation that leaves no log line.
 */
#pragma once
// Stand-ins for the connection manager's operations: each call is written to the fixture's log
// beside the window events, and answers what the test set.
#include <functional>
#include <optional>
#include <string>

#include "commands/connect_ops.hpp"
#include "records/json_text.hpp"

namespace korvane::testing {

struct FakeConnect {
  ConnectOutcome connect = {};  // what every connect answers
  // An error by default, so a test that reaches a refresh without preparing one fails visibly.
  std::expected<OAuthCreds, McpError> refreshed = std::unexpected(McpError::transport("no refresh set"));
  std::optional<std::string> label = "stdio";
  ConnectOutcome close = {};
  std::function<void()> during_refresh;  // runs inside the refresh, before it answers

  ConnectOps ops(std::function<void(std::string)> record) {
    ConnectOps ops;
    // A coroutine lambda reads its captures from the closure, so the ConnectOps must live until
    // the awaitable has finished.
    ops.connect_stdio = [this, record](std::string id, std::string command, std::vector<std::string> args,
                                       StringMap env) -> boost::asio::awaitable<ConnectOutcome> {
      record("stdio " + id + " " + command + " " + write_compact(Json(args)) + " " + write_compact(Json(env)));
      co_return connect;
    };
    ops.connect_http = [this, record](std::string id, std::string url, std::optional<std::string> bearer,
                                      StringMap headers) -> boost::asio::awaitable<ConnectOutcome> {
      record("http " + id + " " + url + " " + bearer.value_or("<none>") + " " + write_compact(Json(headers)));
      co_return connect;
    };
    ops.refresh_oauth_credentials = [this, record](std::string url, OAuthCreds creds)
        -> boost::asio::awaitable<std::expected<OAuthCreds, McpError>> {
      record("refresh " + url + " " + creds.client_id);
      // The hook runs before the answer is read, so it may also change refreshed. Unset, it must
      // be skipped, as calling an empty std::function throws.
      if (during_refresh) during_refresh();
      co_return refreshed;
    };
    ops.connect_http_oauth = [this, record](std::string id, std::string url,
                                            OAuthCreds creds) -> boost::asio::awaitable<ConnectOutcome> {
      // Credentials appear by client id alone, which is how tests tell old, new and flow
      // credentials apart.
      record("oauth " + id + " " + url + " " + creds.client_id);
      co_return connect;
    };
    ops.connection_transport_label = [this](std::string) -> boost::asio::awaitable<std::optional<std::string>> {
      co_return label;
    };
    ops.close_connection = [this, record](std::string id) -> boost::asio::awaitable<ConnectOutcome> {
      record("close " + id);
      co_return close;
    };
    ops.capture_event = [record](std::string_view event, const Json& properties) {
      record("capture " + std::string(event) + " " + write_compact(properties));
    };
    return ops;
  }
};

}  // namespace korvane::testing
