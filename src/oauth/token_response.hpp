#pragma once
// An OAuth 2.0 access token response (RFC 6749 section 5.1) as this program reads and stores it:
// `access_token` and `token_type` are required texts; `expires_in` (whole seconds), `scope` and
// `refresh_token` are optional. Members of other names are kept and written back unchanged.
#include <cstdint>
#include <optional>
#include <string>

#include "records/json_read.hpp"
#include "records/json_types.hpp"

namespace korvane {

struct TokenResponse {
  std::string access_token;
  std::string token_type;
  std::optional<std::uint64_t> expires_in;
  // Only a JSON text counts; null or any other value is no refresh token.
  std::optional<std::string> refresh_token;
  std::optional<std::string> scope;
  // The other members of the object, as they came.
  Json extra = Json::object();

  bool operator==(const TokenResponse&) const = default;
};

// Anything but an object fails; the error never quotes the value, which may be a token.
ReadResult<TokenResponse> read_token_response(const Json& value);
// The known members (absent optional ones left out) and the extra ones.
Json write_token_response(const TokenResponse& token);

// The refresh token of a stored response: a JSON text under "refresh_token" of an object.
std::optional<std::string> stored_refresh_token(const Json& token_response);

}  // namespace korvane
