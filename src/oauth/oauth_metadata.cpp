/*
 * Reads the two kinds of discovery document into structs and supplies default endpoints for when
 * there is none. Each reader pairs struct members with JSON names in a table and leaves the
 * reading to read_record. For an authorization server the endpoint URLs must parse as well, so one
 * bad endpoint fails the whole document.
 */
#include "oauth/oauth_metadata.hpp"

#include "oauth/oauth_url.hpp"

namespace korvane {

namespace {

// Only tests the URL and drops the parsed form; the struct keeps the text as it was sent.
ReadStatus check_endpoint(std::string_view name, const std::string& url) {
  if (auto parsed = parse_oauth_url(url); !parsed) return std::unexpected("`" + std::string(name) + "`: " + parsed.error());
  return {};
}

}  // namespace

// The URLs are not parsed here; discover_oauth_server parses the resource and the first listed
// authorization server itself.
ReadResult<ProtectedResourceMetadata> read_protected_resource_metadata(const Json& value) {
  static constexpr std::array fields{
      field<&ProtectedResourceMetadata::resource>("resource"),
      field<&ProtectedResourceMetadata::authorization_servers>("authorization_servers"),
      field<&ProtectedResourceMetadata::scopes_supported>("scopes_supported"),
  };
  const auto ordered = as_ordered(value);
  if (!ordered.is_object()) return std::unexpected(invalid_type(ordered, "struct ProtectedResourceMetadata"));
  return read_record(ordered, JsonSource::Value, "struct ProtectedResourceMetadata", fields, ProtectedResourceMetadata{});
}

ReadResult<AuthorizationServerMetadata> read_authorization_server_metadata(const Json& value) {
  using M = AuthorizationServerMetadata;
  // Only two endpoints are required. A document lacking either is an error for discovery, which
  // does not fall back to the default endpoints then.
  static constexpr std::array fields{
      field<&M::issuer>("issuer"),
      field<&M::authorization_endpoint>("authorization_endpoint", Presence::Required),
      field<&M::token_endpoint>("token_endpoint", Presence::Required),
      field<&M::registration_endpoint>("registration_endpoint"),
      field<&M::scopes_supported>("scopes_supported"),
      field<&M::response_types_supported>("response_types_supported"),
      field<&M::grant_types_supported>("grant_types_supported"),
      field<&M::code_challenge_methods_supported>("code_challenge_methods_supported"),
      field<&M::token_endpoint_auth_methods_supported>("token_endpoint_auth_methods_supported"),
  };
  const auto ordered = as_ordered(value);
  if (!ordered.is_object()) return std::unexpected(invalid_type(ordered, "struct AuthorizationServerMetadata"));
  auto metadata = read_record(ordered, JsonSource::Value, "struct AuthorizationServerMetadata", fields, M{});
  // Returned before the endpoint checks, which dereference the result.
  if (!metadata) return metadata;
  if (auto ok = check_endpoint("authorization_endpoint", metadata->authorization_endpoint); !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = check_endpoint("token_endpoint", metadata->token_endpoint); !ok) return std::unexpected(ok.error());
  // May be absent, but one that is present has to parse.
  if (metadata->registration_endpoint) {
    if (auto ok = check_endpoint("registration_endpoint", *metadata->registration_endpoint); !ok) {
      return std::unexpected(ok.error());
    }
  }
  return metadata;
}

// The paths are appended directly, so the origin must not end in a slash. Fields not set here keep
// the struct's defaults.
AuthorizationServerMetadata default_authorization_server_metadata(const std::string& origin) {
  AuthorizationServerMetadata metadata;
  metadata.authorization_endpoint = origin + "/authorize";
  metadata.token_endpoint = origin + "/token";
  metadata.registration_endpoint = origin + "/register";
  return metadata;
}

}  // namespace korvane
