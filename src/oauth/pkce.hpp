#pragma once
// Proof Key for Code Exchange (RFC 7636) with the S256 method, and the random "state" value of
// an authorization request. Both come from the system's secure random source.
#include <string>
#include <string_view>

namespace korvane {

struct PkcePair {
  std::string verifier;   // 43 characters of base64url: 32 random bytes
  std::string challenge;  // base64url(SHA-256(verifier)), no padding
};

PkcePair make_pkce_pair();

// The S256 challenge of a verifier.
std::string pkce_challenge(std::string_view verifier);

// 32 random bytes in base64url without padding.
std::string random_url_token();

}  // namespace korvane
