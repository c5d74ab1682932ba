#pragma once
// The two metadata documents of OAuth discovery: the MCP server's protected resource metadata
// (RFC 9728) and its authorization server's metadata (RFC 8414, or OpenID Connect discovery).
// Members this program does not use are ignored.
#include <optional>
#include <string>
#include <vector>

#include "records/json_read.hpp"
#include "records/json_types.hpp"

namespace korvane {

struct ProtectedResourceMetadata {
  std::optional<std::string> resource;
  std::vector<std::string> authorization_servers;
  std::vector<std::string> scopes_supported;
};

struct AuthorizationServerMetadata {
  std::optional<std::string> issuer;
  std::string authorization_endpoint;
  std::string token_endpoint;
  std::optional<std::string> registration_endpoint;
  std::vector<std::string> scopes_supported;
  std::vector<std::string> response_types_supported;
  std::vector<std::string> grant_types_supported;
  std::vector<std::string> code_challenge_methods_supported;
  std::vector<std::string> token_endpoint_auth_methods_supported;
};

// Objects only; the endpoints must be absolute http or https URLs.
ReadResult<ProtectedResourceMetadata> read_protected_resource_metadata(const Json& value);
ReadResult<AuthorizationServerMetadata> read_authorization_server_metadata(const Json& value);

// The endpoints an authorization server without a metadata document is taken to have:
// "/authorize", "/token" and "/register" at its origin.
AuthorizationServerMetadata default_authorization_server_metadata(const std::string& origin);

}  // namespace korvane
