#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "mcp_client/manager.hpp"
#include "oauth/oauth_connect.hpp"
#include "oauth/oauth_url.hpp"
#include "oauth_test_peer.hpp"
#include "records/json_text.hpp"
#include "support/eventually.hpp"
#include "support/files.hpp"
#include "support/temp_folder.hpp"
#include "telemetry/logging.hpp"

namespace korvane {
namespace {

using namespace korvane::test;

Json stored_token(Json refresh_token = Json("rt-old")) {
  Json token{{"access_token", "at-old"}, {"token_type", "Bearer"}, {"expires_in", 3600}};
  if (!refresh_token.is_discarded()) token["refresh_token"] = std::move(refresh_token);
  return token;
}

OAuthCreds stored_creds(Json token_response = stored_token()) { return OAuthCreds{"client-1", std::move(token_response)}; }

// Every logged event with this message, from the log files under `data_dir`.
std::vector<Json> logged_events(const std::filesystem::path& data_dir, std::string_view message) {
  std::vector<Json> events;
  for (const auto& entry : std::filesystem::directory_iterator(data_dir / "logs")) {
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) {
      auto event = Json::parse(line, nullptr, false);
      if (!event.is_discarded() && event["fields"]["message"] == message) events.push_back(event);
    }
  }
  return events;
}

class OAuthConnect : public ::testing::Test {
 protected:
  std::expected<OAuthCreds, McpError> refresh(const std::string& url, OAuthCreds creds) {
    return run_on(runtime, refresh_oauth_credentials(manager, url, std::move(creds), options()));
  }
  std::expected<void, McpError> connect(const std::string& url, OAuthCreds creds, const std::string& id = "srv") {
    return run_on(runtime, connect_http_oauth(manager, id, url, std::move(creds), options()));
  }
  static OAuthConnectOptions options() {
    OAuthConnectOptions options;
    options.http.handshake.limit = std::chrono::seconds(10);
    options.oauth.request_timeout = std::chrono::milliseconds(5000);
    return options;
  }
  // What the server says from now on (see /_set in its script).
  void change(const OAuthTestServer& server, const std::string& setting) {
    run_on(runtime, [](std::string url, asio::any_io_executor executor) -> asio::awaitable<void> {
      HttpClient client(executor);
      HttpRequest request;
      request.url = std::move(url);
      (void)co_await client.fetch(std::move(request));
    }(server.url("/_set?" + setting), runtime.executor()));
  }
  std::vector<std::string> mcp_authorizations(const OAuthTestServer& server) {
    std::vector<std::string> out;
    for (auto& r : server.requests_to(runtime, "POST", "/mcp")) out.push_back(r["authorization"].is_string() ? r["authorization"].get<std::string>() : "");
    return out;
  }

  // Whether the server has had the connection's "notifications/initialized" (waits for it a while).
  bool initialized_seen(const OAuthTestServer& server) {
    return testing::eventually([&] {
      for (auto& r : server.requests_to(runtime, "POST", "/mcp")) {
        if (r["body"].is_string() && r["body"].get<std::string>().find("notifications/initialized") != std::string::npos) {
          return true;
        }
      }
      return false;
    });
  }

  Runtime runtime;
  std::shared_ptr<McpManager> manager = std::make_shared<McpManager>();
};

TEST_F(OAuthConnect, WithoutARefreshTokenNothingIsRefreshedAndTheCredentialsComeBack) {
  struct Case {
    std::string name;
    Json refresh_token;  // discarded: no member at all
  };
  const std::vector<Case> cases = {
      {"absent", Json(Json::value_t::discarded)},
      {"null", Json(nullptr)},
      {"number", Json(17)},
  };
  for (const auto& c : cases) {
    OAuthTestServer server(OAuthTestServer::Settings{{"TOKEN_MODE", "grant"}});
    ASSERT_TRUE(server.running());
    auto creds = refresh(server.url(), stored_creds(stored_token(c.refresh_token)));
    ASSERT_TRUE(creds) << c.name << ": " << creds.error().to_string();
    // Restored with discovery, returned in the written-back form (a non-text refresh token is none).
    EXPECT_EQ(creds->client_id, "client-1");
    EXPECT_EQ(creds->token_response, (Json{{"access_token", "at-old"}, {"token_type", "Bearer"}, {"expires_in", 3600}}))
        << c.name;
    EXPECT_FALSE(server.requests_to(runtime, "GET", "/.well-known/oauth-authorization-server/auth").empty()) << c.name;
    EXPECT_TRUE(server.requests_to(runtime, "POST", "/auth/token").empty()) << c.name;

    ASSERT_TRUE(connect(server.url(), *creds)) << c.name;
    EXPECT_EQ(mcp_authorizations(server).front(), "Bearer at-old") << c.name;
    run_on(runtime, manager->close_connection("srv"));
  }
}

TEST_F(OAuthConnect, ARefusedRefreshIsLoggedAndTheStoredCredentialsComeBack) {
  testing::TempFolder logs;
  LoggingOptions log_options;
  log_options.filter_expression = "info";
  LogGuard logging = init_logging(logs.path(), log_options);

  OAuthTestServer server(OAuthTestServer::Settings{{"TOKEN_MODE", "refuse"}});
  const auto stored = stored_creds(Json{{"access_token", "at-old"}, {"token_type", "Bearer"}, {"refresh_token", "rt-old"},
                                         {"custom", {{"kept", true}}}});
  auto creds = refresh(server.url(), stored);
  ASSERT_TRUE(creds) << creds.error().to_string();
  EXPECT_EQ(*creds, stored);

  // One grant, as a public client, naming the server as the resource.
  auto grants = server.requests_to(runtime, "POST", "/auth/token");
  ASSERT_EQ(grants.size(), 1u);
  EXPECT_EQ(grants[0]["contentType"], "application/x-www-form-urlencoded");
  EXPECT_EQ(grants[0]["body"], "grant_type=refresh_token&refresh_token=rt-old&client_id=client-1&resource=" +
                                   form_encode({{"", server.url()}}).substr(1));
  EXPECT_EQ(grants[0]["authorization"], nullptr);

  logging.flush();
  auto warnings = logged_events(logs.path(), "oauth token refresh failed (continuing)");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0]["level"], "WARN");
  EXPECT_EQ(warnings[0]["fields"]["error"], "token endpoint " + server.url("/auth/token") +
                                                " refused the refresh: HTTP 400: invalid_grant (the refresh token has expired)");
  // No token reaches the log.
  for (const auto& entry : std::filesystem::directory_iterator(logs.path() / "logs")) {
    const std::string text = testing::read_file(entry.path());
    EXPECT_EQ(text.find("rt-old"), std::string::npos);
    EXPECT_EQ(text.find("at-old"), std::string::npos);
  }

  // The connect goes on with the stored access token.
  ASSERT_TRUE(connect(server.url(), *creds));
  EXPECT_EQ(mcp_authorizations(server).front(), "Bearer at-old");
}

TEST_F(OAuthConnect, AnUnreadableRefreshAnswerCountsAsARefusal) {
  OAuthTestServer server(OAuthTestServer::Settings{{"TOKEN_MODE", "broken"}});
  auto creds = refresh(server.url(), stored_creds());
  ASSERT_TRUE(creds);
  EXPECT_EQ(*creds, stored_creds());
}

TEST_F(OAuthConnect, ASuccessfulRefreshGivesTheNewTokenAndTheConnectionUsesIt) {
  struct Case {
    std::string token_mode;
    std::string refresh_token;  // in the new response
  };
  for (const Case& c : {Case{"grant", "rt-old"}, Case{"rotate", "rt-new"}}) {
    OAuthTestServer server(OAuthTestServer::Settings{{"TOKEN_MODE", c.token_mode}});
    auto creds = refresh(server.url(), stored_creds());
    ASSERT_TRUE(creds) << creds.error().to_string();
    EXPECT_EQ(creds->client_id, "client-1");
    EXPECT_EQ(creds->token_response, (Json{{"access_token", "at-new"},
                                           {"token_type", "Bearer"},
                                           {"expires_in", 1800},
                                           {"scope", "mcp"},
                                           {"id_token", "x.y.z"},
                                           {"refresh_token", c.refresh_token}}))
        << c.token_mode;

    ASSERT_TRUE(connect(server.url(), *creds));
    EXPECT_EQ(run_on(runtime, manager->connection_transport_label("srv")), "http");
    auto peer = run_on(runtime, manager->get_peer("srv"));
    ASSERT_TRUE(peer);
    auto tools = run_on(runtime, peer->request("tools/list", Json::object()));
    ASSERT_TRUE(tools) << tools.error().message();
    EXPECT_EQ((*tools)["tools"][0]["name"], "echo");
    // Every request of the connection carried the new token.
    auto used = mcp_authorizations(server);
    ASSERT_GE(used.size(), 2u);
    for (const auto& value : used) EXPECT_EQ(value, "Bearer at-new") << c.token_mode;
    run_on(runtime, manager->close_connection("srv"));
  }
}

// Credentials remember the authorization server that issued them and its token endpoint; what
// discovery says later never sends them anywhere else.
TEST_F(OAuthConnect, CredentialsGoOnlyWhereTheyCameFrom) {
  OAuthTestServer server(OAuthTestServer::Settings{{"TOKEN_MODE", "grant"}});
  ASSERT_TRUE(server.running());
  // Credentials of a store that did not keep their issuer are tied to it at their first refresh.
  auto pinned = refresh(server.url(), stored_creds());
  ASSERT_TRUE(pinned) << pinned.error().to_string();
  EXPECT_EQ(pinned->issuer, server.url("/auth"));
  EXPECT_EQ(pinned->token_endpoint, server.url("/auth/token"));
  OAuthCreds with_refresh = *pinned;
  with_refresh.token_response["refresh_token"] = "rt-old";

  // The issuer's metadata now names another token endpoint: the refresh goes to the stored one.
  change(server, "token=moved");
  auto kept = refresh(server.url(), with_refresh);
  ASSERT_TRUE(kept) << kept.error().to_string();
  EXPECT_EQ(kept->token_endpoint, server.url("/auth/token"));
  EXPECT_EQ(server.requests_to(runtime, "POST", "/auth/token").size(), 2u);
  EXPECT_TRUE(server.requests_to(runtime, "POST", "/moved/token").empty());

  // The server now names another authorization server: nothing carries the credentials, and the
  // user is asked to sign in again.
  change(server, "as=other");
  const std::string refusal = "transport: oauth restore failed: the server now names the authorization server " +
                              server.url("/other") + ", not " + server.url("/auth") +
                              " that issued its credentials: sign in again";
  auto moved = refresh(server.url(), with_refresh);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().to_string(), refusal);
  auto connected = connect(server.url(), with_refresh);
  ASSERT_FALSE(connected);
  EXPECT_EQ(connected.error().to_string(), refusal);
  EXPECT_TRUE(server.requests_to(runtime, "POST", "/other/token").empty());
  for (const auto& value : mcp_authorizations(server)) EXPECT_EQ(value, "") << "the token went to the server";
}

// An access token that ends while the connection runs is renewed with the refresh token: before
// a request once its lifetime is nearly over, and once when the server calls it invalid, after
// which the refused request goes out again. The tokens stay with the connection.
TEST_F(OAuthConnect, AnAccessTokenThatEndsDuringTheConnectionIsRenewed) {
  struct Case {
    std::string name;
    std::string lifetime;  // of the tokens the server grants, in seconds
    bool revoked;          // the server stops taking the first token
  };
  for (const Case& c : {Case{"refused as invalid", "3600", true}, Case{"lifetime over", "1", false}}) {
    SCOPED_TRACE(c.name);
    OAuthTestServer server(OAuthTestServer::Settings{{"TOKEN_MODE", "rotate"}, {"TOKEN_EXPIRES", c.lifetime}});
    ASSERT_TRUE(server.running());
    auto creds = refresh(server.url(), stored_creds());
    ASSERT_TRUE(creds) << creds.error().to_string();
    ASSERT_TRUE(connect(server.url(), *creds));
    auto peer = run_on(runtime, manager->get_peer("srv"));
    ASSERT_TRUE(peer);
    // The opening's last POST goes out after the connect has answered; the server takes it with
    // the first token before that token ends.
    ASSERT_TRUE(initialized_seen(server));
    if (c.revoked) {
      change(server, "revoke=at-new");
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(700));  // past half of the lifetime
    }
    const auto refreshes_before = server.requests_to(runtime, "POST", "/auth/token").size();

    auto tools = run_on(runtime, peer->request("tools/list", Json::object()));
    ASSERT_TRUE(tools) << tools.error().message();
    EXPECT_EQ((*tools)["tools"][0]["name"], "echo");
    EXPECT_EQ(server.requests_to(runtime, "POST", "/auth/token").size(), refreshes_before + 1);
    auto used = mcp_authorizations(server);
    ASSERT_FALSE(used.empty());
    EXPECT_EQ(used.back(), "Bearer at-new-2");
    if (c.revoked) EXPECT_EQ(used[used.size() - 2], "Bearer at-new") << "the refused request was sent again";
    run_on(runtime, manager->close_connection("srv"));
  }
}

TEST_F(OAuthConnect, UnreadableStoredTokensFailBeforeAnyRequest) {
  OAuthTestServer server;
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json("at-old"), "invalid type: string, expected struct TokenResponse"},
      {Json::array({"at-old", "Bearer"}), "invalid type: sequence, expected struct TokenResponse"},
      {Json(3600), "invalid type: integer, expected struct TokenResponse"},
      {Json{{"token_type", "Bearer"}}, "missing field `access_token`"},
  };
  for (const auto& [token, reason] : cases) {
    const std::string text = "stored oauth token is unreadable: " + reason;
    auto refreshed = refresh(server.url(), stored_creds(token));
    ASSERT_FALSE(refreshed) << token.dump();
    EXPECT_EQ(refreshed.error().kind, McpError::Kind::Transport);
    EXPECT_EQ(refreshed.error().text, text);
    auto connected = connect(server.url(), stored_creds(token));
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error().to_string(), "transport: " + text);
  }
  EXPECT_TRUE(server.requests(runtime).empty());
}

TEST_F(OAuthConnect, RestoreAndInitFailures) {
  std::string gone;
  {
    OAuthTestServer server;
    gone = server.url();
  }
  struct Case {
    std::string url;
    std::string prefix;
  };
  const std::vector<Case> cases = {
      {gone, "oauth restore failed: request to " + gone + " failed: "},
      {"127.0.0.1/mcp", "oauth init failed: relative URL without a base"},
      {"ws://127.0.0.1/mcp", "oauth init failed: unsupported URL scheme ws"},
  };
  for (const auto& c : cases) {
    auto refreshed = refresh(c.url, stored_creds());
    ASSERT_FALSE(refreshed) << c.url;
    EXPECT_TRUE(refreshed.error().text.starts_with(c.prefix)) << refreshed.error().text;
    auto connected = connect(c.url, stored_creds());
    ASSERT_FALSE(connected) << c.url;
    EXPECT_TRUE(connected.error().text.starts_with(c.prefix)) << connected.error().text;
  }
  EXPECT_TRUE(run_on(runtime, manager->connected_server_ids()).empty());
}

TEST_F(OAuthConnect, ATokenTheServerRefusesFailsTheHandshakeAndRegistersNothing) {
  OAuthTestServer server;
  auto creds = stored_creds(Json{{"access_token", "at-unknown"}, {"token_type", "Bearer"}});
  auto connected = connect(server.url(), creds);
  ASSERT_FALSE(connected);
  EXPECT_EQ(connected.error().kind, McpError::Kind::Transport);
  EXPECT_EQ(run_on(runtime, manager->connection_transport_label("srv")), std::nullopt);
}

TEST_F(OAuthConnect, AConnectWhoseServerWasClosedMeanwhileIsRefused) {
  // The close lands while the connect waits for the metadata: the connect read the generation
  // before it began, so its finished handshake must not come back as the live connection.
  OAuthTestServer server(OAuthTestServer::Settings{{"SLOW_METADATA_MS", "500"}});
  auto connecting = asio::co_spawn(runtime.executor(),
                                   connect_http_oauth(manager, "srv", server.url(), stored_creds(), options()),
                                   asio::use_future);
  testing::eventually(
      [&] { return !server.requests_to(runtime, "GET", "/.well-known/oauth-authorization-server/auth").empty(); });
  run_on(runtime, manager->close_connection("srv"));
  auto connected = connecting.get();
  ASSERT_FALSE(connected);
  EXPECT_EQ(connected.error().to_string(), abandoned_connect_error("srv").to_string());
  EXPECT_EQ(run_on(runtime, manager->connection_transport_label("srv")), std::nullopt);
  // The handshake itself did run.
  EXPECT_FALSE(server.requests_to(runtime, "POST", "/mcp").empty());
}

}  // namespace
}  // namespace korvane
