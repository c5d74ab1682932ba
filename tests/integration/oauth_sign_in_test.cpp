// The sign-in commands through the whole program: the harness has no browser and reports the
// page it would open as a "harness:open-url" line; the test plays the browser.
#include <fstream>
#include <thread>

#include "integration/integration_support.hpp"
#include "oauth/query_params.hpp"
#include "oauth/sign_in_test_peer.hpp"
#include "support/eventually.hpp"
#include "support/files.hpp"

namespace korvane::integration {
namespace {

using korvane::test::browser_get;
using korvane::test::redirect_of;
using korvane::test::SignInServer;
using OAuthSignInThroughHarness = IntegrationTest;

// The address the harness was asked to open for this flow.
std::string opened_url(HarnessSession& session, const std::string& auth_url) {
  // The payload is compared too, so that in a session with several flows the page of another flow
  // is not taken for this one. A timeout gives empty text.
  const Json line = session.wait_event([&](const Json& e) { return e["event"] == "harness:open-url" && e["payload"] == auth_url; });
  return line.is_object() ? line["payload"].get<std::string>() : std::string();
}

// The first answer of oauth_poll that is not null (a pending flow answers null).
Json poll_until_settled(HarnessSession& session, const std::string& flow_id) {
  Json answer;
  const bool settled = testing::eventually([&] {
    answer = session.call("oauth_poll", {{"flowId", flow_id}});
    // Polling stops at a success, at an error, or when no answer object came because the harness
    // ended or the call timed out. The answer is kept from inside the loop because a failed flow
    // reports its error just once, and another poll would lose it.
    return !answer.is_object() || answer.contains("err") || !answer["ok"].is_null();
  }, std::chrono::seconds(20));
  // On a timeout the null makes the caller's ok_value or err_text record a failure.
  return settled ? answer : Json(nullptr);
}

// The flow id names the flow in later oauth_poll, oauth_cancel and server_add requests; auth_url
// is the page the user would see.
struct Started {
  std::string flow_id;
  std::string auth_url;
};

Started start_sign_in(HarnessSession& session, const SignInServer& server) {
  const Json reply = ok_value(session.call("oauth_start", {{"url", server.url()}}));
  EXPECT_TRUE(reply["flowId"].is_string() && reply["authUrl"].is_string()) << reply.dump();
  return {reply.value("flowId", ""), reply.value("authUrl", "")};
}

// Follows one flow through its states: null while pending, true once signed in, and null again
// after server_add has used it.
TEST_F(OAuthSignInThroughHarness, ASignedInServerIsSavedWithTheFlowsCredentialsAndConnects) {
  SignInServer server;
  ASSERT_TRUE(server.running());
  auto& session = harness();
  const Started flow = start_sign_in(session, server);
  ASSERT_FALSE(flow.flow_id.empty());
  EXPECT_EQ(opened_url(session, flow.auth_url), flow.auth_url);
  // Nobody has visited the page yet, so the flow is still pending and must answer null, not an
  // error.
  EXPECT_TRUE(ok_value(session.call("oauth_poll", {{"flowId", flow.flow_id}})).is_null());

  // Fetching the redirect address plays the browser coming back from the sign-in page, which is
  // what lets the flow settle.
  EXPECT_EQ(browser_get(redirect_of(flow.auth_url)).status, 200);
  EXPECT_EQ(ok_value(poll_until_settled(session, flow.flow_id)), true);
  // A success can be read more than once, unlike a failure, because the flow has to last until a
  // save takes its credentials.
  EXPECT_EQ(ok_value(session.call("oauth_poll", {{"flowId", flow.flow_id}})), true);

  // The request carries only the flow id under secrets; the tokens themselves never pass through
  // the test.
  const Json added = ok_value(session.call(
      "server_add", {{"name", "Signed in"},
                     {"transport", {{"transport", "http"}, {"url", server.url()}, {"auth", "oauth"}, {"headerNames", Json::array()}}},
                     {"secrets", {{"oauthFlowId", flow.flow_id}}}}));
  const std::string id = added.value("id", "");
  ASSERT_FALSE(id.empty()) << added.dump();
  // The save took the flow's credentials.
  EXPECT_TRUE(ok_value(session.call("oauth_poll", {{"flowId", flow.flow_id}})).is_null());

  ok_value(session.call("server_connect", {{"id", id}}));
  const auto calls = server.requests_to("POST", "/mcp");
  EXPECT_FALSE(calls.empty());
}

// Signs in through the harness, saves the server with the flow and connects; the server's id.
std::string sign_in_save_and_connect(HarnessSession& session, const SignInServer& server) {
  const Started flow = start_sign_in(session, server);
  // ASSERT macros need a function that returns void, so this helper reports trouble with an empty
  // id and leaves it to the caller to stop.
  if (flow.flow_id.empty()) return "";
  EXPECT_EQ(browser_get(redirect_of(flow.auth_url)).status, 200);
  EXPECT_EQ(ok_value(poll_until_settled(session, flow.flow_id)), true);
  const Json added = ok_value(session.call(
      "server_add", {{"name", "Signed in"},
                     {"transport", {{"transport", "http"}, {"url", server.url()}, {"auth", "oauth"}, {"headerNames", Json::array()}}},
                     {"secrets", {{"oauthFlowId", flow.flow_id}}}}));
  const std::string id = added.value("id", "");
  EXPECT_FALSE(id.empty()) << added.dump();
  if (!id.empty()) {
    EXPECT_TRUE(ok_value(session.call("server_connect", {{"id", id}})).is_null());
  }
  return id;
}

// The bearer tokens of the server's MCP requests that it admitted with a token.
std::vector<std::string> bearer_tokens(const SignInServer& server) {
  std::vector<std::string> out;
  for (const auto& r : server.requests_to("POST", "/mcp")) {
    // Requests without the header are passed over, so an empty result means that no POST to /mcp
    // carried a token.
    if (r["authorization"].is_string()) out.push_back(r["authorization"].get<std::string>());
  }
  return out;
}

TEST_F(OAuthSignInThroughHarness, ServersThatChallengeOnlyAPostAreSignedInWithTheirScopeAndConnect) {
  struct Case {
    std::string name;
    SignInServer::Settings settings;
  };
  const std::vector<Case> cases{
      {"the scope only in a POST's challenge", {{"CHALLENGE", "post"}}},
      {"the metadata named only in a POST's challenge", {{"CHALLENGE", "post"}, {"METADATA", "custom"}}},
  };
  auto& session = harness();
  // Both cases run in one harness, so each gets a sign-in server and a saved entry of its own.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SignInServer server(c.settings);
    ASSERT_TRUE(server.running());
    const std::string id = sign_in_save_and_connect(session, server);
    ASSERT_FALSE(id.empty());
    // The connection's requests carry the token that was granted the challenge's scope.
    EXPECT_FALSE(bearer_tokens(server).empty());
    // Finding the whoami tool in the catalog shows that the signed-in connection delivers data,
    // beyond the connect command having succeeded.
    const Json tools = ok_value(session.call("server_catalog", {{"id", id}}));
    EXPECT_NE(tools.dump().find("whoami"), std::string::npos) << tools.dump();
    // Disconnects while the sign-in server is still alive, as it goes away at the end of this pass
    // and the harness stays.
    ok_value(session.call("server_disconnect", {{"id", id}}));
  }
}

// Every file under `folder` whose bytes contain `text`.
std::vector<std::string> files_containing(const std::filesystem::path& folder, std::string_view text) {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    // Compares the bytes as they lie in the file, so text that was escaped when written is not
    // found in its plain form.
    if (testing::read_file(entry.path()).find(text) != std::string::npos) out.push_back(entry.path().string());
  }
  return out;
}

// Runs sign-in, save and connect for both ways a client can prove itself to the token endpoint,
// then searches the data folder for the secret. The search comes after the loop so that it covers
// what both passes wrote.
TEST_F(OAuthSignInThroughHarness, AConfidentialClientRefreshesWithItsSecretWhichStaysInTheSecretStore) {
  auto& session = harness();
  for (std::string method : {"client_secret_basic", "client_secret_post"}) {
    SCOPED_TRACE(method);
    SignInServer server(SignInServer::Settings{{"CLIENT_AUTH", method}});
    ASSERT_TRUE(server.running());
    const std::string id = sign_in_save_and_connect(session, server);
    ASSERT_FALSE(id.empty());
    // The connect refreshed first; the server refuses a token request that is not authenticated.
    const auto grants = server.requests_to("POST", "/token");
    // One code exchange and one refresh are expected, in that order. The check is fatal because
    // grants[1] is read below.
    ASSERT_EQ(grants.size(), 2u);
    const std::string exchanged = grants[0]["body"].get<std::string>();
    const std::string refreshed = grants[1]["body"].get<std::string>();
    EXPECT_NE(refreshed.find("grant_type=refresh_token"), std::string::npos);
    // Each comparison tests presence and absence at once: client_secret_basic must send an
    // Authorization header and no client_secret in the body, and client_secret_post the reverse,
    // for the exchange as well as the refresh.
    EXPECT_EQ(grants[0]["authorization"].is_string(), method == "client_secret_basic");
    EXPECT_EQ(grants[1]["authorization"].is_string(), method == "client_secret_basic");
    EXPECT_EQ(refreshed.find("client_secret=") != std::string::npos, method == "client_secret_post");
    EXPECT_EQ(exchanged.find("client_secret=") != std::string::npos, method == "client_secret_post");
    // The refresh retired the first access token, so the connection ran on the refreshed one.
    const Json tools = ok_value(session.call("server_catalog", {{"id", id}}));
    EXPECT_NE(tools.dump().find("whoami"), std::string::npos) << tools.dump();
    ok_value(session.call("server_disconnect", {{"id", id}}));
  }
  // Neither the state file nor the logs hold the secret in the clear (not even its start, as a
  // JSON writer would escape its last letters); the secret store is encrypted.
  ASSERT_TRUE(std::filesystem::exists(session.data_dir() / "app_state.json"));
  // Without the existence checks, a harness that saved nothing would pass the searches below.
  ASSERT_TRUE(std::filesystem::exists(session.data_dir() / "secrets.enc"));
  EXPECT_EQ(files_containing(session.data_dir(), SignInServer::kClientSecret), std::vector<std::string>{});
  EXPECT_EQ(files_containing(session.data_dir(), "s3:cr+t"), std::vector<std::string>{});
}

// Lets a flow fail in two places, at the authorization page and at the token exchange, and reads
// the result through the same polling as a success.
TEST_F(OAuthSignInThroughHarness, AFailedFlowIsReportedOnceThenForgotten) {
  struct Case {
    std::string name;
    SignInServer::Settings settings;
    std::string message;
  };
  // The messages are compared as prefixes, so "token exchange failed: " may be followed by details
  // that the test leaves open.
  const std::vector<Case> cases{
      {"denied", {{"AUTHORIZE", "deny"}}, "authorization was denied in the browser (User cancelled)"},
      {"code refused", {{"TOKEN", "refuse"}}, "token exchange failed: "},
  };
  auto& session = harness();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SignInServer server(c.settings);
    ASSERT_TRUE(server.running());
    const Started flow = start_sign_in(session, server);
    // The status of the page is not checked here; the outcome is judged by what the poll reports.
    browser_get(redirect_of(flow.auth_url));
    const std::string message = err_text(poll_until_settled(session, flow.flow_id));
    EXPECT_TRUE(message.starts_with(c.message)) << message;
    // Reading the error used the flow up, so its id now answers like one that was never issued.
    EXPECT_TRUE(ok_value(session.call("oauth_poll", {{"flowId", flow.flow_id}})).is_null());
  }
}

TEST_F(OAuthSignInThroughHarness, CancellingAPendingFlowClosesItsListener) {
  SignInServer server;
  ASSERT_TRUE(server.running());
  auto& session = harness();
  const Started flow = start_sign_in(session, server);
  // Taken while the flow is pending but not visited yet, since a visit would settle the flow
  // before it could be cancelled.
  const std::string redirect = redirect_of(flow.auth_url);
  EXPECT_TRUE(ok_value(session.call("oauth_cancel", {{"flowId", flow.flow_id}})).is_null());
  // Status 0 means that no HTTP response came. The check is repeated because the listener may
  // close a moment after the cancel has been answered.
  EXPECT_TRUE(testing::eventually([&] { return browser_get(redirect).status == 0; }));
  EXPECT_TRUE(ok_value(session.call("oauth_poll", {{"flowId", flow.flow_id}})).is_null());
  // Cancelling again is no error, so a caller need not know whether the flow still exists.
  EXPECT_TRUE(ok_value(session.call("oauth_cancel", {{"flowId", flow.flow_id}})).is_null());
}

TEST_F(OAuthSignInThroughHarness, UnknownFlowsAndBadArgumentsAnswerAsTheWindowExpects) {
  auto& session = harness();
  // An unknown flow answers null just as a pending one does, so a poll alone cannot tell the two
  // apart.
  EXPECT_TRUE(ok_value(session.call("oauth_poll", {{"flowId", "never-issued"}})).is_null());
  EXPECT_TRUE(ok_value(session.call("oauth_cancel", {{"flowId", "never-issued"}})).is_null());
  EXPECT_EQ(err_text(session.call("oauth_start", Json::object())),
            "invalid args `url` for command `oauth_start`: command oauth_start missing required key url");
  // A value of the wrong type is refused before any flow is looked up, and the message names the
  // argument.
  EXPECT_TRUE(err_text(session.call("oauth_poll", {{"flowId", 7}})).starts_with("invalid args `flowId` for command `oauth_poll`"));
  // This value is a string and so passes the argument check; the error comes from the sign-in
  // setup and has a different beginning.
  EXPECT_TRUE(err_text(session.call("oauth_start", {{"url", "not a url"}})).starts_with("authorization setup failed: "));
}

}  // namespace
}  // namespace korvane::integration
