/*
 * Covers how a client finds the authorization server of an MCP server, and the data formats used
 * on the way. The first tests check pure functions: URL normalising, the lists of metadata
 * locations, the challenge header and the token response. The fixture then runs the whole
 * discovery against a local OAuthTestServer whose settings choose its layout. Because that server
 * records its requests, these tests can check which locations were asked and in which order, as
 * well as the result.
 */
#include <gtest/gtest.h>

#include <boost/asio/this_coro.hpp>

#include "oauth/oauth_discovery.hpp"
#include "oauth/oauth_url.hpp"
#include "oauth/token_response.hpp"
#include "oauth/www_authenticate.hpp"
#include "oauth_test_peer.hpp"

namespace korvane {
namespace {

using namespace korvane::test;

TEST(OAuthDiscoveryUrl, CanonicalFormAndRefusals) {
  struct Case {
    std::string given, text, origin;
  };
  const std::vector<Case> cases = {
      {"HTTPS://Example.COM/Public/MCP", "https://example.com/Public/MCP", "https://example.com"},
      {"https://example.com:443/mcp#frag", "https://example.com/mcp", "https://example.com"},
      {"http://example.com:80", "http://example.com/", "http://example.com"},
      {"http://127.0.0.1:8080/a/b/?x=1", "http://127.0.0.1:8080/a/b/?x=1", "http://127.0.0.1:8080"},
      {"http://[::1]:9000/mcp", "http://[::1]:9000/mcp", "http://[::1]:9000"},
      {"https://h?q", "https://h/?q", "https://h"},
  };
  for (const auto& c : cases) {
    auto url = parse_oauth_url(c.given);
    ASSERT_TRUE(url) << c.given << ": " << url.error();
    EXPECT_EQ(url->text(), c.text);
    EXPECT_EQ(url->origin(), c.origin);
  }
  // Input is refused rather than repaired: a space in the path is not encoded, and a missing
  // scheme is not filled in. A port that is too large (99999 is above 65535) and one that is not a
  // number give the same message.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"example.com/mcp", "relative URL without a base"},
      {"", "relative URL without a base"},
      {"ftp://example.com/", "unsupported URL scheme ftp (http or https expected)"},
      {"http:///mcp", "empty host"},
      {"http://h:99999/", "invalid port number"},
      {"http://h:8a/", "invalid port number"},
      {"http://h/a b", "invalid character in URL"},
  };
  for (const auto& [given, error] : refused) {
    auto url = parse_oauth_url(given);
    ASSERT_FALSE(url) << given;
    EXPECT_EQ(url.error(), error);
  }
}

// The well-known part goes between the host and the path, not after the path. A trailing slash is
// dropped first, so "/public/mcp/" ends in ".../public/mcp", and the query stays on this specific
// location only. The location at the root follows as a fallback.
TEST(OAuthDiscoveryUrl, MetadataLocationsInTheOrderTheyAreTried) {
  auto server = *parse_oauth_url("https://example.com/public/mcp/?tenant=1");
  EXPECT_EQ(protected_resource_metadata_urls(server),
            (std::vector<std::string>{"https://example.com/.well-known/oauth-protected-resource/public/mcp?tenant=1",
                                      "https://example.com/.well-known/oauth-protected-resource"}));
  // With an empty path both locations would be the same, so just one is listed and no request is
  // made twice.
  EXPECT_EQ(protected_resource_metadata_urls(*parse_oauth_url("https://example.com")),
            (std::vector<std::string>{"https://example.com/.well-known/oauth-protected-resource"}));

  // For an issuer with a path, the OpenID document is looked for in two places: with the path
  // after the well-known part, and with the well-known part after the path. The OAuth document
  // comes before both.
  EXPECT_EQ(authorization_server_metadata_urls(*parse_oauth_url("https://auth.example.com/tenant1/")),
            (std::vector<std::string>{"https://auth.example.com/.well-known/oauth-authorization-server/tenant1",
                                      "https://auth.example.com/.well-known/openid-configuration/tenant1",
                                      "https://auth.example.com/tenant1/.well-known/openid-configuration"}));
  // Without a path the two OpenID forms coincide, which leaves two locations.
  EXPECT_EQ(authorization_server_metadata_urls(*parse_oauth_url("https://auth.example.com")),
            (std::vector<std::string>{"https://auth.example.com/.well-known/oauth-authorization-server",
                                      "https://auth.example.com/.well-known/openid-configuration"}));
}

// The origins must be equal, and the resource's path must be a prefix of the server's path in
// whole segments. "/api" covers "/api/mcp", but "/ap" does not, although its characters match. The
// relation has a direction: a resource below the server, such as "/api/mcp/x", does not cover it.
TEST(OAuthDiscoveryUrl, ResourceCoversItsServerAndItsPathsBelow) {
  auto server = *parse_oauth_url("https://example.com/api/mcp");
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://example.com/api/mcp", true}, {"https://EXAMPLE.com/api", true},   {"https://example.com", true},
      {"https://example.com/api/", true},    {"https://example.com/ap", false},   {"http://example.com/api/mcp", false},
      {"https://other.com/api/mcp", false},  {"https://example.com/api/mcp/x", false},
  };
  for (const auto& [resource, covers] : cases) EXPECT_EQ(resource_covers(*parse_oauth_url(resource), server), covers) << resource;
}

// A space is written as "%20" and not as "+", and a real plus as "%2B", so the two cannot be
// confused. Of the punctuation in the last value, "~", ".", "-" and "_" pass through unchanged.
TEST(OAuthDiscoveryUrl, FormEncoding) {
  EXPECT_EQ(form_encode({{"grant_type", "refresh_token"}, {"resource", "https://h/a?b=c d"}, {"x", "~.-_*+"}}),
            "grant_type=refresh_token&resource=https%3A%2F%2Fh%2Fa%3Fb%3Dc%20d&x=~.-_%2A%2B");
}

// Parameter names match regardless of case, and values may be quoted or bare. Text inside a quoted
// value is never taken for a parameter: realm="resource_metadata=nope" yields nothing. Backslash
// escapes are resolved, and a bare token such as "abc==" or an earlier Basic challenge does not
// stop the search.
TEST(OAuthDiscoveryChallenge, ParametersOfTheChallenge) {
  struct Case {
    std::string header, name;
    std::optional<std::string> value;
  };
  const std::vector<Case> cases = {
      {R"(Bearer resource_metadata="https://h/.well-known/oauth-protected-resource", scope="a b")", "resource_metadata",
       "https://h/.well-known/oauth-protected-resource"},
      {R"(Bearer resource_metadata="https://h/x", scope="a b")", "scope", "a b"},
      {R"(Bearer error="invalid_token",Resource_Metadata=https://h/y)", "resource_metadata", "https://h/y"},
      {R"(Basic realm="x", Bearer scope="q\"uoted")", "scope", "q\"uoted"},
      {R"(Bearer abc==, scope=s)", "scope", "s"},
      {R"(Bearer realm="resource_metadata=nope")", "resource_metadata", std::nullopt},
      {"Bearer", "scope", std::nullopt},
      {"", "scope", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(challenge_param(c.header, c.name), c.value) << c.header;
}

// What is read must survive being written back, because the written form is what gets stored. A
// null scope counts as absent and disappears, while id_token is kept.
TEST(OAuthDiscoveryToken, ReadingAndWritingBack) {
  auto token = read_token_response(Json{{"access_token", "at"},
                                        {"token_type", "Bearer"},
                                        {"expires_in", 3600},
                                        {"refresh_token", "rt"},
                                        {"scope", nullptr},
                                        {"id_token", "x.y.z"}});
  ASSERT_TRUE(token) << token.error();
  EXPECT_EQ(token->access_token, "at");
  EXPECT_EQ(token->expires_in, 3600u);
  EXPECT_EQ(token->refresh_token, "rt");
  EXPECT_EQ(token->scope, std::nullopt);
  EXPECT_EQ(write_token_response(*token), (Json{{"access_token", "at"},
                                                {"token_type", "Bearer"},
                                                {"expires_in", 3600},
                                                {"refresh_token", "rt"},
                                                {"id_token", "x.y.z"}}));

  // Only a text is a refresh token; anything else is none and is not written back.
  for (Json other : {Json(nullptr), Json(5), Json::array(), Json::object()}) {
    // The lowercase "bearer" must come back as it was given; the token type is not normalised.
    Json stored{{"access_token", "at"}, {"token_type", "bearer"}, {"refresh_token", other}};
    EXPECT_EQ(stored_refresh_token(stored), std::nullopt);
    auto read = read_token_response(stored);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->refresh_token, std::nullopt);
    EXPECT_EQ(write_token_response(*read), (Json{{"access_token", "at"}, {"token_type", "bearer"}}));
  }
  // An empty text still counts as a refresh token, unlike a missing one.
  EXPECT_EQ(stored_refresh_token(Json{{"refresh_token", ""}}), "");
  // A stored value that is not an object simply has no refresh token; this lookup reports no
  // error.
  EXPECT_EQ(stored_refresh_token(Json("rt")), std::nullopt);
}

// Servers write the lifetime in more ways than RFC 6749 does; a numeric text counts, and what is
// no usable number of seconds only loses the expiry, never the sign-in.
TEST(OAuthDiscoveryToken, TheLifetimeIsReadHoweverItIsWritten) {
  // A fraction of zero is accepted, so 3600.0 reads as 3600 but 3600.5 is dropped.
  // 18446744073709551616 is one more than the largest std::uint64_t and must be dropped, not
  // wrapped round to 0, which would mean a token that has already ended. A real 0 is kept.
  const std::vector<std::pair<Json, std::optional<std::uint64_t>>> cases = {
      {Json(3600), 3600},
      {Json("3600"), 3600},
      {Json(3600.0), 3600},
      {Json(0), 0},
      {Json(-1), std::nullopt},
      {Json("-1"), std::nullopt},
      {Json::parse("18446744073709551616"), std::nullopt},
      {Json::parse("1e308"), std::nullopt},
      {Json(3600.5), std::nullopt},
      {Json("soon"), std::nullopt},
      {Json(""), std::nullopt},
      {Json(true), std::nullopt},
      {Json::object(), std::nullopt},
  };
  for (const auto& [value, seconds] : cases) {
    auto token = read_token_response(Json{{"access_token", "at"}, {"token_type", "Bearer"}, {"expires_in", value}});
    ASSERT_TRUE(token) << value.dump() << ": " << token.error();
    EXPECT_EQ(token->expires_in, seconds) << value.dump();
    // An unusable lifetime leaves no member at all in the written form, rather than a null or the
    // original value.
    EXPECT_EQ(write_token_response(*token).contains("expires_in"), seconds.has_value()) << value.dump();
  }
}

// These messages can end up in front of the user or in a log, so a text of the wrong shape is
// described by its type alone: "secret-token" appears only as "string".
TEST(OAuthDiscoveryToken, UnreadableResponsesNameTheProblemButNoToken) {
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json("secret-token"), "invalid type: string, expected struct TokenResponse"},
      {Json::array({"at", "Bearer"}), "invalid type: sequence, expected struct TokenResponse"},
      {Json(42), "invalid type: integer, expected struct TokenResponse"},
      {Json(nullptr), "invalid type: null, expected struct TokenResponse"},
      {Json{{"token_type", "Bearer"}}, "missing field `access_token`"},
      {Json{{"access_token", "at"}}, "missing field `token_type`"},
      {Json{{"access_token", 7}, {"token_type", "Bearer"}}, "invalid type: integer `7`, expected a string"},
  };
  for (const auto& [value, error] : cases) {
    auto token = read_token_response(value);
    ASSERT_FALSE(token) << value.dump();
    EXPECT_EQ(token.error(), error);
  }
}

// Discovery against the fake servers in their different layouts.
class OAuthDiscoveryServer : public ::testing::Test {
 protected:
  // Runs one discovery to its end and returns its result. The URL must be one that parse_oauth_url
  // accepts. The lambda takes its arguments by value, so they live in the coroutine's frame across
  // each suspension.
  std::expected<OAuthServerInfo, std::string> discover(const std::string& url, OAuthHttpOptions options = {}) {
    return run_on(runtime, [](std::string url, OAuthHttpOptions options) -> asio::awaitable<std::expected<OAuthServerInfo, std::string>> {
      HttpClient client(co_await asio::this_coro::executor);
      co_return co_await discover_oauth_server(client, *parse_oauth_url(url), options);
    }(url, options));
  }
  // Gives each recorded request as method and path, in the order of the log, so that a single
  // comparison checks both the choice and the sequence.
  std::vector<std::string> paths(const OAuthTestServer& server) {
    std::vector<std::string> out;
    for (auto& r : server.requests(runtime)) out.push_back(r["method"].get<std::string>() + " " + r["path"].get<std::string>());
    return out;
  }

  Runtime runtime;
};

// The token endpoint shows which authorization server and which document were used in the end.
// When metadata_found is false, it is a default path on the server's origin and not something a
// document stated.
TEST_F(OAuthDiscoveryServer, LayoutsOfMetadata) {
  struct Case {
    std::map<std::string, std::string> settings;
    std::vector<std::string> requests;  // after the probe "GET /mcp"
    std::string token_path;
    bool metadata_found;
  };
  // A location named by the challenge replaces the well-known ones, so the second row asks
  // "/custom/prm" alone. Otherwise the candidates are tried in order until one answers: the "oidc"
  // row reaches its document at the third location for the issuer "/auth", and the last row runs
  // out of candidates in both lists.
  const std::vector<Case> cases = {
      {{},
       {"GET /.well-known/oauth-protected-resource/mcp", "GET /.well-known/oauth-authorization-server/auth"},
       "/auth/token",
       true},
      {{{"PRM_MODE", "challenge"}},
       {"GET /custom/prm", "GET /.well-known/oauth-authorization-server/auth"},
       "/auth/token",
       true},
      // Half a surrogate pair in the document reads as U+FFFD: the document is still read.
      {{{"PRM_MODE", "cut-emoji"}},
       {"GET /.well-known/oauth-protected-resource/mcp", "GET /.well-known/oauth-authorization-server/auth"},
       "/auth/token",
       true},
      {{{"AS_MODE", "oidc"}},
       {"GET /.well-known/oauth-protected-resource/mcp", "GET /.well-known/oauth-authorization-server/auth",
        "GET /.well-known/openid-configuration/auth", "GET /auth/.well-known/openid-configuration"},
       "/auth/token",
       true},
      // No resource metadata: the server's origin is its own authorization server, and without
      // any metadata document its endpoints are the default ones.
      {{{"PRM_MODE", "none"}, {"AS_MODE", "none"}},
       {"GET /.well-known/oauth-protected-resource/mcp", "GET /.well-known/oauth-protected-resource",
        "GET /.well-known/oauth-authorization-server", "GET /.well-known/openid-configuration"},
       "/token",
       false},
  };
  for (const auto& c : cases) {
    // A fresh server for each row starts with an empty request log, which the exact comparison
    // below needs.
    OAuthTestServer server(c.settings);
    ASSERT_TRUE(server.running());
    auto info = discover(server.url());
    ASSERT_TRUE(info) << info.error();
    auto expected = c.requests;
    expected.insert(expected.begin(), "GET /mcp");
    // Equality of the whole list also proves that the search stops at the first document found.
    EXPECT_EQ(paths(server), expected);
    EXPECT_EQ(info->resource, server.url());
    EXPECT_EQ(info->metadata.token_endpoint, server.url(c.token_path));
    EXPECT_EQ(info->metadata_found, c.metadata_found);
    // The scope comes from the answer to the probe, so it is known even in the layout without any
    // metadata.
    EXPECT_EQ(info->challenge_scope, "mcp");
    // Every discovery request names the protocol version.
    for (auto& r : server.requests(runtime)) EXPECT_EQ(r["protocolVersion"], "2024-11-05");
  }
}

// Skipping the probe saves a request but also loses whatever the challenge would have told.
TEST_F(OAuthDiscoveryServer, WithoutTheProbeTheWellKnownLocationsComeFirst) {
  OAuthTestServer server(OAuthTestServer::Settings{{"PRM_MODE", "challenge"}});
  OAuthHttpOptions options;
  options.probe_server = false;
  auto info = discover(server.url(), options);
  ASSERT_TRUE(info) << info.error();
  // The challenge's location is never learnt, so the origin is taken as the authorization server.
  EXPECT_EQ(info->authorization_server, server.origin());
  EXPECT_EQ(info->metadata.token_endpoint, server.url("/token"));
  // The first request is already a metadata request, which shows that "/mcp" was not asked before
  // it.
  EXPECT_EQ(paths(server).front(), "GET /.well-known/oauth-protected-resource/mcp");
}

// A server that lets an initialize through without a token gives no challenge; the session it
// opened for the probe is ended, and the well-known locations are asked as usual.
TEST_F(OAuthDiscoveryServer, ASessionOpenedForTheProbeIsEnded) {
  OAuthTestServer server(OAuthTestServer::Settings{{"MCP_OPEN", "initialize"}});
  ASSERT_TRUE(server.running());
  auto info = discover(server.url());
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->challenge_scope, std::nullopt);
  EXPECT_EQ(info->metadata.token_endpoint, server.url("/auth/token"));
  const auto requests = server.requests(runtime);
  // A fatal check, since the entries at index 1 and 2 are read below.
  ASSERT_GE(requests.size(), 4u);
  EXPECT_EQ(paths(server), (std::vector<std::string>{"GET /mcp", "POST /mcp", "DELETE /mcp",
                                                     "GET /.well-known/oauth-protected-resource/mcp",
                                                     "GET /.well-known/oauth-authorization-server/auth"}));
  // The initialize request cannot carry a session yet; the DELETE after it must name the one the
  // server has just opened.
  EXPECT_TRUE(requests[1]["session"].is_null());
  EXPECT_EQ(requests[2]["session"], "probe-session");
}

// A document for a foreign resource ends the discovery with an error. Falling back to the next
// location or to the origin would hide that the server's metadata points elsewhere.
TEST_F(OAuthDiscoveryServer, MetadataOfAnotherResourceIsRefused) {
  OAuthTestServer server(OAuthTestServer::Settings{{"PRM_MODE", "foreign"}});
  auto info = discover(server.url());
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error(), "protected resource metadata at " + server.url("/.well-known/oauth-protected-resource/mcp") +
                              " is for the resource http://elsewhere.example/mcp, not " + server.url());
}

// Metadata must name the issuer it was fetched for; a trailing "/" is all that may differ.
TEST_F(OAuthDiscoveryServer, MetadataOfAnotherIssuerIsRefused) {
  OAuthTestServer slash(OAuthTestServer::Settings{{"ISSUER", "slash"}});
  auto tolerated = discover(slash.url());
  ASSERT_TRUE(tolerated) << tolerated.error();
  // The issuer is kept as the document wrote it, slash included; the tolerance applies to the
  // comparison only.
  EXPECT_EQ(tolerated->metadata.issuer, slash.url("/auth/"));

  OAuthTestServer foreign(OAuthTestServer::Settings{{"ISSUER", "foreign"}});
  auto refused = discover(foreign.url());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "authorization server metadata at " +
                                 foreign.url("/.well-known/oauth-authorization-server/auth") +
                                 " names the issuer http://evil.example, not " + foreign.url("/auth"));
}

// Both sides are brought into canonical form first, so case and a default port do not matter,
// while scheme, host and path must agree in full. A host that merely begins with the other one is
// different. Text that is no URL matches nothing, not even itself.
TEST(OAuthDiscoveryUrl, IssuersCompareInCanonicalFormUpToATrailingSlash) {
  EXPECT_TRUE(same_issuer("https://as.example/tenant", "https://as.example/tenant/"));
  EXPECT_TRUE(same_issuer("HTTPS://AS.example:443", "https://as.example/"));
  EXPECT_FALSE(same_issuer("https://as.example/tenant", "https://as.example/other"));
  EXPECT_FALSE(same_issuer("https://as.example", "http://as.example"));
  EXPECT_FALSE(same_issuer("https://as.example", "https://as.example.evil"));
  EXPECT_FALSE(same_issuer("not a url", "not a url"));
}

// A location that answers with something unreadable is an error, unlike one that has no document,
// where the search moves on to the next candidate.
TEST_F(OAuthDiscoveryServer, MetadataNestedTooDeepIsNoJson) {
  OAuthTestServer server(OAuthTestServer::Settings{{"PRM_MODE", "deep"}});
  auto info = discover(server.url());
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error(), server.url("/.well-known/oauth-protected-resource/mcp") + " did not answer with JSON");
}

TEST_F(OAuthDiscoveryServer, NoAnswerEndsTheDiscovery) {
  std::string url;
  {
    // The server lives only inside this block, so its URL is well formed but nobody listens there
    // any more.
    OAuthTestServer server;
    url = server.url();
  }
  OAuthHttpOptions options;
  // Limits the wait in case the connection attempt is not refused at once.
  options.request_timeout = std::chrono::milliseconds(2000);
  auto info = discover(url, options);
  ASSERT_FALSE(info);
  // The message names the server's own URL, as the probe is the first request to fail. Only the
  // start is compared, because the rest is the network error's own wording.
  EXPECT_TRUE(info.error().starts_with("request to " + url + " failed: ")) << info.error();
}

}  // namespace
}  // namespace korvane
