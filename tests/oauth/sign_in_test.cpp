// A whole sign-in against a scripted authorization server: the test plays the browser.
#include <gtest/gtest.h>

#include <thread>

#include "mcp_client/manager.hpp"
#include "mcp/mcp_test_support.hpp"
#include "oauth/client_authentication.hpp"
#include "oauth/oauth_connect.hpp"
#include "oauth/oauth_sign_in.hpp"
#include "oauth/query_params.hpp"
#include "oauth_test_peer.hpp"
#include "sign_in_test_peer.hpp"
#include "support/eventually.hpp"

namespace korvane {
namespace {

using namespace korvane::test;
using namespace std::chrono_literals;

OAuthSignInOptions quick_options() {
  OAuthSignInOptions options;
  options.callback_limit = 20s;
  options.exchange_limit = 20s;
  options.callback_read_timeout = 5s;
  options.http.request_timeout = 5000ms;
  return options;
}

std::string param(const std::string& url, std::string_view name) { return find_query_param(url, name).value_or("<absent>"); }

// The same address with the query parameter `name` set to `value`.
std::string with_param(const std::string& url, const std::string& name, const std::string& value) {
  const auto at = url.find(name + "=");
  const auto end = url.find('&', at);
  return url.substr(0, at) + name + "=" + value + (end == std::string::npos ? "" : url.substr(end));
}

// True once nothing accepts connections at the address's port any more.
bool refuses_connections(const std::string& url) {
  return testing::eventually([&] { return browser_get(url).status == 0; });
}

class OAuthSignInFlow : public ::testing::Test {
 protected:
  std::expected<OAuthFlowStart, std::string> start(const std::string& url, OAuthSignInOptions options = quick_options()) {
    return run_on(runtime, start_oauth_flow(flows, url, std::move(options)));
  }
  std::optional<OAuthOutcome> inspect(const std::string& id) { return run_on(runtime, inspect_oauth_flow(*flows, id)); }
  // The flow's outcome once it has one; none when it stays pending for long.
  std::optional<OAuthOutcome> outcome(const std::string& id) {
    std::optional<OAuthOutcome> found;
    testing::eventually([&] { return (found = inspect(id)).has_value(); }, 20s);
    return found;
  }

  Runtime runtime;
  std::shared_ptr<OAuthFlows> flows = std::make_shared<OAuthFlows>(runtime.executor());
};

TEST_F(OAuthSignInFlow, ASignInRegistersAClientAndExchangesTheCodeWithItsVerifier) {
  for (std::string token_mode : {"grant", "created"}) {
    SCOPED_TRACE(token_mode);
    SignInServer server(SignInServer::Settings{{"TOKEN", token_mode}});
    ASSERT_TRUE(server.running());
    auto started = start(server.url());
    ASSERT_TRUE(started) << started.error();
    const std::string& auth_url = started->auth_url;

    // The request the browser carries to the authorization server.
    EXPECT_TRUE(auth_url.starts_with(server.url("/authorize?response_type=code&client_id="))) << auth_url;
    const std::string redirect_uri = param(auth_url, "redirect_uri");
    EXPECT_TRUE(redirect_uri.starts_with("http://127.0.0.1:") && redirect_uri.ends_with("/callback")) << redirect_uri;
    EXPECT_EQ(param(auth_url, "code_challenge_method"), "S256");
    EXPECT_EQ(param(auth_url, "code_challenge").size(), 43u);
    EXPECT_EQ(param(auth_url, "state").size(), 43u);
    EXPECT_EQ(param(auth_url, "scope"), "mcp:read");
    EXPECT_EQ(param(auth_url, "resource"), server.url());

    const auto registrations = server.requests_to("POST", "/register");
    ASSERT_EQ(registrations.size(), 1u);
    EXPECT_EQ(Json::parse(registrations[0]["body"].get<std::string>()),
              (Json{{"client_name", "MCP Korvane"},
                    {"redirect_uris", {redirect_uri}},
                    {"grant_types", {"authorization_code", "refresh_token"}},
                    {"token_endpoint_auth_method", "none"},
                    {"response_types", {"code"}},
                    {"scope", "mcp:read"}}));

    EXPECT_FALSE(inspect(started->flow_id).has_value());  // pending
    const auto page = browser_get(redirect_of(auth_url));
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("Authorized &mdash;"), std::string::npos);

    auto done = outcome(started->flow_id);
    ASSERT_TRUE(done && *done) << (done ? done->error() : "still pending");
    const Json& token = (*done)->token_response;
    EXPECT_EQ((*done)->client_id, param(auth_url, "client_id"));
    EXPECT_TRUE(token["access_token"].get<std::string>().starts_with("at-"));
    EXPECT_EQ(token["token_type"], "bearer");
    EXPECT_EQ(token["expires_in"], 3600);
    EXPECT_TRUE(token["refresh_token"].is_string());
    EXPECT_EQ(token["scope"], "mcp:read mcp:write");
    EXPECT_EQ(token["id_token"], "x.y.z");
    // The credentials remember who issued them (the server's origin is its authorization server).
    EXPECT_EQ((*done)->issuer, server.origin());
    EXPECT_EQ((*done)->token_endpoint, server.url("/token"));

    // The token endpoint checked the verifier against the challenge, and the listener is gone.
    const auto exchanges = server.requests_to("POST", "/token");
    ASSERT_EQ(exchanges.size(), 1u);
    EXPECT_NE(exchanges[0]["body"].get<std::string>().find("code_verifier="), std::string::npos);
    EXPECT_TRUE(refuses_connections(redirect_uri));
  }
}

// Servers that guard only their POST, and name their resource metadata only in the challenge.
TEST_F(OAuthSignInFlow, TheChallengeIsFoundWhenOnlyAPostOfInitializeGetsIt) {
  struct Case {
    std::string name;
    SignInServer::Settings settings;
    std::string register_path;
  };
  const std::vector<Case> cases{
      {"challenge to any request", {}, "/register"},
      {"challenge only to a POST", {{"CHALLENGE", "post"}}, "/register"},
      {"challenge only to a POST, naming custom metadata",
       {{"CHALLENGE", "post"}, {"METADATA", "custom"}},
       "/tenant/register"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SignInServer server(c.settings);
    ASSERT_TRUE(server.running());
    auto started = start(server.url());
    ASSERT_TRUE(started) << started.error();
    // The challenge's scope is asked for, and the client registered where the metadata says.
    EXPECT_EQ(param(started->auth_url, "scope"), "mcp:read");
    EXPECT_EQ(server.requests_to("POST", c.register_path).size(), 1u);

    const auto gets = server.requests_to("GET", "/mcp");
    ASSERT_EQ(gets.size(), 1u);
    const auto posts = server.requests_to("POST", "/mcp");
    if (c.settings.empty()) {
      EXPECT_TRUE(posts.empty());  // the GET's challenge was enough
    } else {
      ASSERT_EQ(posts.size(), 1u);
      const Json& probe = posts[0];
      EXPECT_EQ(probe["contentType"], "application/json");
      EXPECT_EQ(probe["accept"], "application/json, text/event-stream");
      EXPECT_EQ(probe["protocolVersion"], "2024-11-05");
      EXPECT_TRUE(probe["authorization"].is_null());
      const Json body = Json::parse(probe["body"].get<std::string>());
      EXPECT_EQ(body["jsonrpc"], "2.0");
      EXPECT_EQ(body["method"], "initialize");
      EXPECT_EQ(body["params"]["clientInfo"]["name"], "MCP Korvane");
      EXPECT_TRUE(body["params"]["protocolVersion"].is_string());
    }
    EXPECT_EQ(browser_get(redirect_of(started->auth_url)).status, 200);
    auto done = outcome(started->flow_id);
    EXPECT_TRUE(done && *done) << (done ? done->error() : "still pending");
  }
}

// A registration answer that makes this program a confidential client: the code exchange and the
// refresh authenticate with the issued secret, by the method the answer names.
TEST_F(OAuthSignInFlow, TheExchangeAndTheRefreshAuthenticateAsTheRegistrationSaid) {
  for (std::string method : {"client_secret_basic", "client_secret_post"}) {
    SCOPED_TRACE(method);
    SignInServer server(SignInServer::Settings{{"CLIENT_AUTH", method}});
    ASSERT_TRUE(server.running());
    auto started = start(server.url());
    ASSERT_TRUE(started) << started.error();
    const std::string client_id = param(started->auth_url, "client_id");
    EXPECT_EQ(browser_get(redirect_of(started->auth_url)).status, 200);
    auto done = outcome(started->flow_id);
    ASSERT_TRUE(done && *done) << (done ? done->error() : "still pending");
    EXPECT_EQ((*done)->client_id, client_id);
    EXPECT_EQ((*done)->client_secret, std::string(SignInServer::kClientSecret));
    EXPECT_EQ((*done)->token_endpoint_auth_method, method);

    // The refresh, from the stored credentials alone, authenticates alike and is granted.
    auto manager = std::make_shared<McpManager>();
    OAuthConnectOptions connect_options;
    connect_options.oauth.request_timeout = 5000ms;
    auto refreshed = run_on(runtime, refresh_oauth_credentials(manager, server.url(), **done, connect_options));
    ASSERT_TRUE(refreshed) << refreshed.error().to_string();
    EXPECT_NE(refreshed->token_response["access_token"], (*done)->token_response["access_token"]);
    EXPECT_EQ(refreshed->client_secret, (*done)->client_secret);
    EXPECT_EQ(refreshed->token_endpoint_auth_method, method);

    const auto requests = server.requests_to("POST", "/token");
    ASSERT_EQ(requests.size(), 2u);  // the exchange, then the refresh
    for (const auto& request : requests) {
      const std::string body = request["body"].get<std::string>();
      if (method == "client_secret_basic") {
        EXPECT_TRUE(request["authorization"].is_string() && request["authorization"].get<std::string>().starts_with("Basic "));
        EXPECT_EQ(param("?" + body, "client_secret"), "<absent>");
      } else {
        EXPECT_TRUE(request["authorization"].is_null());
        EXPECT_EQ(param("?" + body, "client_id"), client_id);
        EXPECT_EQ(param("?" + body, "client_secret"), SignInServer::kClientSecret);
      }
    }
    EXPECT_EQ(param("?" + requests[1]["body"].get<std::string>(), "grant_type"), "refresh_token");
  }
}

TEST(OAuthClientAuthentication, TheRegistrationAnswerDecidesHowTheClientAuthenticates) {
  using M = TokenEndpointAuthMethod;
  struct Case {
    Json answer;
    std::expected<OAuthClient, std::string> client;
  };
  const std::vector<Case> cases{
      {{{"client_id", "c"}}, OAuthClient{"c", std::nullopt, M::None}},
      {{{"client_id", "c"}, {"token_endpoint_auth_method", "none"}, {"client_secret", "s"}},
       OAuthClient{"c", std::nullopt, M::None}},
      // RFC 7591's default method, for an answer that issued a secret and named none.
      {{{"client_id", "c"}, {"client_secret", "s"}}, OAuthClient{"c", "s", M::ClientSecretBasic}},
      {{{"client_id", "c"}, {"client_secret", "s"}, {"token_endpoint_auth_method", "client_secret_post"}},
       OAuthClient{"c", "s", M::ClientSecretPost}},
      {{{"client_id", "c"}, {"token_endpoint_auth_method", "client_secret_basic"}},
       std::unexpected("token_endpoint_auth_method client_secret_basic needs a client_secret, and none was issued")},
      {{{"client_id", "c"}, {"client_secret", "s"}, {"token_endpoint_auth_method", "private_key_jwt"}},
       std::unexpected("token_endpoint_auth_method private_key_jwt is not supported")},
      {{{"client_secret", "s"}}, std::unexpected("the answer has no client_id")},
      {Json::array(), std::unexpected("the answer has no client_id")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(client_from_registration(c.answer), c.client) << c.answer.dump();
    if (!c.client) continue;
    // The stored form reads back as the same client.
    const OAuthCreds stored = creds_of(*c.client, Json{{"access_token", "at"}, {"token_type", "bearer"}});
    auto read = read_oauth_creds(write_oauth_creds(stored), JsonSource::Value);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, stored);
    EXPECT_EQ(client_from_creds(*read), c.client);
  }
}

TEST(OAuthClientAuthentication, BasicCarriesTheFormEncodedIdAndSecret) {
  HttpRequest request;
  std::vector<std::pair<std::string, std::string>> form;
  authenticate_token_request(OAuthClient{"id:1", "a b+/=\u00e9", TokenEndpointAuthMethod::ClientSecretBasic}, request, form);
  EXPECT_TRUE(form.empty());
  // base64 of "id%3A1:a%20b%2B%2F%3D%C3%A9"
  EXPECT_EQ(request.headers.get("Authorization"), "Basic aWQlM0ExOmElMjBiJTJCJTJGJTNEJUMzJUE5");
}

TEST_F(OAuthSignInFlow, WithoutScopesOrAnAdvertisedS256TheRequestStillUsesS256AndNamesNoScope) {
  SignInServer server(SignInServer::Settings{{"SCOPES", "no"}, {"S256_LISTED", "no"}});
  ASSERT_TRUE(server.running());
  auto started = start(server.url());
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(param(started->auth_url, "code_challenge_method"), "S256");
  EXPECT_EQ(param(started->auth_url, "scope"), "<absent>");
  const auto registrations = server.requests_to("POST", "/register");
  ASSERT_EQ(registrations.size(), 1u);
  EXPECT_FALSE(Json::parse(registrations[0]["body"].get<std::string>()).contains("scope"));
}

TEST_F(OAuthSignInFlow, AFlowEndsWithTheMessageOfItsFailure) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> settings;
    std::chrono::milliseconds exchange_limit;
    std::string message;  // the start of the flow's message
  };
  const std::vector<Case> cases{
      {"denied in the browser", {{"AUTHORIZE", "deny"}}, 20000ms, "authorization was denied in the browser (User cancelled)"},
      {"code refused", {{"TOKEN", "refuse"}}, 20000ms, "token exchange failed: token endpoint "},
      {"exchange too slow", {{"TOKEN", "slow"}}, 150ms, std::string(kTokenExchangeTimedOut)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SignInServer server(c.settings);
    ASSERT_TRUE(server.running());
    auto options = quick_options();
    options.exchange_limit = c.exchange_limit;
    auto started = start(server.url(), options);
    ASSERT_TRUE(started) << started.error();
    const auto page = browser_get(redirect_of(started->auth_url));
    auto failed = outcome(started->flow_id);
    ASSERT_TRUE(failed && !*failed);
    EXPECT_TRUE(failed->error().starts_with(c.message)) << failed->error();
    if (c.name == "code refused") {
      EXPECT_NE(failed->error().find("invalid_grant (code refused)"), std::string::npos);
    }
    // The page said "Authorized" before the exchange failed, except for a refusal in the browser.
    EXPECT_EQ(page.status, c.name == "denied in the browser" ? 400 : 200);
  }
}

TEST_F(OAuthSignInFlow, AWrongStateIsRefusedAndTheProperRedirectStillCompletes) {
  SignInServer server;
  ASSERT_TRUE(server.running());
  auto started = start(server.url());
  ASSERT_TRUE(started) << started.error();
  const std::string redirect = redirect_of(started->auth_url);

  const auto refused = browser_get(with_param(redirect, "state", "other"));
  EXPECT_EQ(refused.status, 400);
  EXPECT_NE(refused.body.find("state mismatch"), std::string::npos);
  EXPECT_FALSE(inspect(started->flow_id).has_value());

  EXPECT_EQ(browser_get(redirect).status, 200);
  auto done = outcome(started->flow_id);
  EXPECT_TRUE(done && *done);
}

TEST_F(OAuthSignInFlow, ASilentLocalClientHoldsTheListenerOnlyForItsReadTimeout) {
  SignInServer server;
  ASSERT_TRUE(server.running());
  auto options = quick_options();
  options.callback_read_timeout = 100ms;
  auto started = start(server.url(), options);
  ASSERT_TRUE(started) << started.error();
  const std::string redirect = redirect_of(started->auth_url);

  boost::asio::io_context io;
  boost::asio::ip::tcp::socket silent(io);
  const auto callback_port = static_cast<unsigned short>(std::stoi(redirect.substr(17, redirect.find('/', 17) - 17)));
  silent.connect({boost::asio::ip::address_v4::loopback(), callback_port});
  EXPECT_EQ(browser_get(redirect).status, 200);
  EXPECT_TRUE(outcome(started->flow_id).value_or(std::unexpected("pending")).has_value());
}

TEST_F(OAuthSignInFlow, NoRedirectWithinTheCallbackLimitTimesTheFlowOut) {
  SignInServer server;
  ASSERT_TRUE(server.running());
  auto options = quick_options();
  options.callback_limit = 100ms;
  auto started = start(server.url(), options);
  ASSERT_TRUE(started) << started.error();
  auto failed = outcome(started->flow_id);
  ASSERT_TRUE(failed && !*failed);
  EXPECT_EQ(failed->error(), kAuthorizationTimedOut);
  EXPECT_TRUE(refuses_connections(param(started->auth_url, "redirect_uri")));
}

TEST_F(OAuthSignInFlow, RemovingAPendingFlowClosesItsListenerAndRecordsNothing) {
  SignInServer server;
  ASSERT_TRUE(server.running());
  auto started = start(server.url());
  ASSERT_TRUE(started) << started.error();
  const std::string redirect = redirect_of(started->auth_url);
  run_on(runtime, remove_oauth_flow(*flows, started->flow_id));
  EXPECT_TRUE(refuses_connections(redirect));
  EXPECT_FALSE(inspect(started->flow_id).has_value());
  EXPECT_TRUE(server.requests_to("POST", "/token").empty());
}

TEST_F(OAuthSignInFlow, TwoStartsForOneServerAreIndependent) {
  SignInServer server;
  ASSERT_TRUE(server.running());
  auto first = start(server.url());
  auto second = start(server.url());
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->flow_id, second->flow_id);
  EXPECT_NE(param(first->auth_url, "redirect_uri"), param(second->auth_url, "redirect_uri"));
  EXPECT_NE(param(first->auth_url, "client_id"), param(second->auth_url, "client_id"));
  EXPECT_EQ(browser_get(redirect_of(second->auth_url)).status, 200);
  EXPECT_TRUE(outcome(second->flow_id).has_value());
  EXPECT_FALSE(inspect(first->flow_id).has_value());
  run_on(runtime, remove_oauth_flow(*flows, first->flow_id));
}

// A lifetime the token endpoint writes as a text, or as no usable number, is no failed sign-in.
TEST_F(OAuthSignInFlow, AnOddLifetimeStillSignsIn) {
  for (const auto& [written, read] : std::vector<std::pair<std::string, Json>>{
           {R"("3600")", Json(3600)}, {"-1", Json()}, {"1e308", Json()}, {"18446744073709551616", Json()}}) {
    SCOPED_TRACE(written);
    SignInServer server(SignInServer::Settings{{"EXPIRES_IN", written}});
    ASSERT_TRUE(server.running());
    auto started = start(server.url());
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(browser_get(redirect_of(started->auth_url)).status, 200);
    auto done = outcome(started->flow_id);
    ASSERT_TRUE(done && *done) << (done ? done->error() : "still pending");
    EXPECT_EQ((*done)->token_response.value("expires_in", Json()), read);
  }
}

// One limit for the whole start: servers that answer slowly at every location of discovery
// fail it with a clear text, and no flow is left behind.
TEST_F(OAuthSignInFlow, AStartThatTakesTooLongFailsAtItsLimit) {
  OAuthTestServer server(OAuthTestServer::Settings{{"SLOW_METADATA_MS", "10000"}});
  ASSERT_TRUE(server.running());
  OAuthSignInOptions options = quick_options();
  options.start_limit = 300ms;
  auto started = start(server.url(), options);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(),
            "authorization setup failed (discovery/registration): the server and its authorization server did not "
            "finish within 300ms");
}

TEST_F(OAuthSignInFlow, AStartThatCannotPrepareTheAuthorizationLeavesNothingBehind) {
  SignInServer server(SignInServer::Settings{{"REGISTRATION", "off"}});
  ASSERT_TRUE(server.running());
  auto no_registration = start(server.url());
  ASSERT_FALSE(no_registration);
  EXPECT_TRUE(no_registration.error().starts_with("authorization setup failed (discovery/registration): "))
      << no_registration.error();

  auto not_web = start("ftp://127.0.0.1/mcp");
  ASSERT_FALSE(not_web);
  EXPECT_TRUE(not_web.error().starts_with("authorization setup failed: ")) << not_web.error();
}

}  // namespace
}  // namespace korvane
