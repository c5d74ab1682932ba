/*
 * Finds out where to sign in for a protected MCP server, and later holds a restored sign-in to the
 * authorization server that issued its credentials. Discovery makes two searches through the same
 * first-match loop: the resource metadata found first yields an issuer, and that issuer decides
 * where the second search looks. A document that names its own resource or issuer is compared with
 * the one it was fetched for before its contents are used. Failures travel as error texts, so a
 * caller gets either a filled OAuthServerInfo or one message.
 */
#include "oauth/oauth_discovery.hpp"

#include "oauth/server_challenge.hpp"

namespace korvane {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kResourceMetadataName = "oauth-protected-resource";
constexpr std::string_view kServerMetadataName = "oauth-authorization-server";
constexpr std::string_view kOpenIdName = "openid-configuration";

// One document looked for at several locations: the first 2xx answer with a JSON body, or
// nothing when every location answered 4xx.
struct FoundDocument {
  std::string url;
  Json body;
};

asio::awaitable<std::expected<std::optional<FoundDocument>, std::string>> first_document(
    HttpClient& client, const std::vector<std::string>& urls, const OAuthHttpOptions& options) {
  // Starts as success without a document, which is what remains when the loop runs out of
  // locations.
  std::expected<std::optional<FoundDocument>, std::string> result{std::nullopt};
  for (const auto& url : urls) {
    auto reply = co_await fetch_oauth_json(client, oauth_metadata_request(url, options), options);
    if (!reply) {
      result = std::unexpected(std::move(reply.error()));
      break;
    }
    const int status = reply->head.status;
    if (status >= 400 && status < 500) continue;
    // A 404 has already moved on to the next location, but a 503 ends the search here, and so does
    // a 3xx that the client hands back. Trying further would let a fallback document replace one
    // that is only out of reach for the moment.
    if (status < 200 || status >= 300) {
      result = std::unexpected(url + " answered HTTP " + std::to_string(status));
      break;
    }
    // An empty body or one nested too deep counts as no JSON too.
    if (!reply->body) {
      result = std::unexpected(url + " did not answer with JSON");
      break;
    }
    result = FoundDocument{url, std::move(*reply->body)};
    break;
  }
  co_return result;
}

// Compares whole path segments: "/mcp" and "/mcp/" both cover "/mcp" and "/mcp/a" but not "/mcpx",
// whose next character after the prefix is no slash.
bool path_within(std::string_view parent, std::string_view path) {
  while (parent.ends_with('/')) parent.remove_suffix(1);
  // A parent of "/" is trimmed to nothing and covers every path.
  if (parent.empty()) return true;
  if (!path.starts_with(parent)) return false;
  // The size comparison comes first and keeps the index in range when both are equally long.
  return path.size() == parent.size() || path[parent.size()] == '/';
}

}  // namespace

// Text that does not parse as an OAuth URL matches nothing, not even itself.
bool same_issuer(std::string_view a, std::string_view b) {
  auto left = parse_oauth_url(a);
  auto right = parse_oauth_url(b);
  if (!left || !right) return false;
  auto trimmed = [](const OAuthUrl& url) {
    std::string text = url.text();
    while (text.ends_with('/')) text.pop_back();
    return text;
  };
  return trimmed(*left) == trimmed(*right);
}

// Records the two values that keep_to_issuer compares and puts back when these credentials are
// used again.
OAuthCreds issued_by(OAuthCreds creds, const OAuthServerInfo& server) {
  creds.issuer = server.authorization_server;
  creds.token_endpoint = server.metadata.token_endpoint;
  return creds;
}

// The two stored fields act independently: credentials without an issuer skip the comparison, yet
// their token endpoint still replaces the discovered one. The other endpoints stay as discovered.
std::expected<void, std::string> keep_to_issuer(OAuthServerInfo& server, const OAuthCreds& creds) {
  if (creds.issuer && !same_issuer(server.authorization_server, *creds.issuer)) {
    return std::unexpected("the server now names the authorization server " + server.authorization_server +
                           ", not " + *creds.issuer + " that issued its credentials: sign in again");
  }
  if (creds.token_endpoint) server.metadata.token_endpoint = *creds.token_endpoint;
  return {};
}

// A server at "/mcp" gets two candidates, one at "/" only the root location.
std::vector<std::string> protected_resource_metadata_urls(const OAuthUrl& server) {
  std::vector<std::string> urls;
  if (server.path != "/") urls.push_back(well_known_inserted(server, kResourceMetadataName, true));
  urls.push_back(well_known_root(server, kResourceMetadataName));
  return urls;
}

// Order decides which document wins, since first_document stops at the first hit. An issuer at "/"
// has two candidates; one with a path has three, because the OpenID name is tried both inserted
// and appended.
std::vector<std::string> authorization_server_metadata_urls(const OAuthUrl& issuer) {
  if (issuer.path == "/") return {well_known_root(issuer, kServerMetadataName), well_known_root(issuer, kOpenIdName)};
  return {well_known_inserted(issuer, kServerMetadataName, false), well_known_inserted(issuer, kOpenIdName, false),
          well_known_appended(issuer, kOpenIdName)};
}

// The direction matters: a resource at "/mcp" covers a server at "/mcp/a", but not the other way
// round.
bool resource_covers(const OAuthUrl& resource, const OAuthUrl& server) {
  return resource.origin() == server.origin() && path_within(resource.path, server.path);
}

// The client, server and options are held by reference across every suspension, so they must
// outlive the awaited call.
asio::awaitable<std::expected<OAuthServerInfo, std::string>> discover_oauth_server(HttpClient& client,
                                                                                   const OAuthUrl& server,
                                                                                   const OAuthHttpOptions& options) {
  OAuthServerInfo info;
  info.resource = server.text();

  // The location the challenge names comes first; the well-known ones stay as the fallback.
  std::vector<std::string> resource_urls;
  if (options.probe_server) {
    auto challenge = co_await probe_server_challenge(client, server, options);
    if (!challenge) co_return std::unexpected(std::move(challenge.error()));
    info.challenge_scope = challenge->scope;
    // A location that does not parse is dropped without an error, while the challenge's scope is
    // kept either way.
    if (challenge->resource_metadata && parse_oauth_url(*challenge->resource_metadata)) {
      resource_urls.push_back(*challenge->resource_metadata);
    }
  }
  for (auto& url : protected_resource_metadata_urls(server)) resource_urls.push_back(std::move(url));

  auto resource_document = co_await first_document(client, resource_urls, options);
  if (!resource_document) co_return std::unexpected(std::move(resource_document.error()));
  // This default also stays when a document is found but lists no authorization server.
  std::string issuer_text = server.origin();
  if (*resource_document) {
    auto metadata = read_protected_resource_metadata((*resource_document)->body);
    if (!metadata) {
      co_return std::unexpected("unusable protected resource metadata at " + (*resource_document)->url + ": " +
                                metadata.error());
    }
    // Metadata that speaks for another resource must not steer this server's sign-in.
    if (metadata->resource) {
      auto named = parse_oauth_url(*metadata->resource);
      // A resource that cannot be parsed is refused like a foreign one.
      if (!named || !resource_covers(*named, server)) {
        co_return std::unexpected("protected resource metadata at " + (*resource_document)->url +
                                  " is for the resource " + *metadata->resource + ", not " + server.text());
      }
    }
    // Must be read before the move below takes the list away.
    if (!metadata->authorization_servers.empty()) issuer_text = metadata->authorization_servers.front();
    info.resource_metadata = std::move(*metadata);
  }

  auto issuer = parse_oauth_url(issuer_text);
  if (!issuer) co_return std::unexpected("unusable authorization server " + issuer_text + ": " + issuer.error());
  // Kept as written, not in canonical form; same_issuer normalizes both sides when comparing.
  info.authorization_server = issuer_text;

  auto server_document = co_await first_document(client, authorization_server_metadata_urls(*issuer), options);
  if (!server_document) co_return std::unexpected(std::move(server_document.error()));
  if (!*server_document) {
    // Built from the origin, so an issuer at "/tenant" still gets "/authorize" at the root.
    info.metadata = default_authorization_server_metadata(issuer->origin());
    co_return info;
  }
  auto metadata = read_authorization_server_metadata((*server_document)->body);
  if (!metadata) {
    co_return std::unexpected("unusable authorization server metadata at " + (*server_document)->url + ": " +
                              metadata.error());
  }
  // Metadata that names another issuer than the one it was fetched for must not be used
  // (RFC 8414 section 3.3): its endpoints could send the sign-in anywhere.
  if (metadata->issuer && !same_issuer(*metadata->issuer, issuer_text)) {
    co_return std::unexpected("authorization server metadata at " + (*server_document)->url + " names the issuer " +
                              *metadata->issuer + ", not " + issuer_text);
  }
  info.metadata = std::move(*metadata);
  info.metadata_found = true;
  co_return info;
}

}  // namespace korvane
