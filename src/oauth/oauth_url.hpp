#pragma once
// The few URL operations OAuth needs: reading an http(s) URL into its parts, writing it back in
// one canonical form (the RFC 8707 resource value), the origin, the well-known locations of the
// metadata documents, and form encoding of token requests.
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvane {

struct OAuthUrl {
  std::string scheme;     // "http" or "https"
  std::string authority;  // host in small letters, ":port" unless it is the scheme's default
  std::string path;       // "/" at least
  std::string query;      // without the "?"
  bool has_query = false;

  // "scheme://authority"
  std::string origin() const;
  // "scheme://authority/path?query": the fragment is never kept.
  std::string text() const;
};

// An absolute http or https URL; the error says what is wrong with it.
std::expected<OAuthUrl, std::string> parse_oauth_url(std::string_view text);

// A metadata document's well-known location for `base`: "/.well-known/{name}" inserted between
// the origin and the path (a trailing slash of the path dropped), with the query when asked.
std::string well_known_inserted(const OAuthUrl& base, std::string_view name, bool keep_query);
// "/.well-known/{name}" at the origin.
std::string well_known_root(const OAuthUrl& base, std::string_view name);
// "{path}/.well-known/{name}": appended after the path, as OpenID Connect discovery places it.
std::string well_known_appended(const OAuthUrl& base, std::string_view name);

// One name or value of application/x-www-form-urlencoded: every byte but the unreserved ones
// percent-encoded.
std::string form_encode_component(std::string_view text);
// application/x-www-form-urlencoded: "name=value" pairs joined by "&".
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace korvane
