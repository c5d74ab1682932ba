/*
 * Makes random tokens and SHA-256 challenges with libsodium, both written out by one base64url
 * helper.
 */
#include "oauth/pkce.hpp"

#include <array>
#include <stdexcept>

#include <sodium.h>

namespace korvane {
namespace {

// sodium_init may be called again at no harm: it returns 1 when already set up and is negative
// only on failure.
void ensure_sodium() {
  if (sodium_init() < 0) throw std::runtime_error("the secure random source is unavailable");
}

std::string base64url(const unsigned char* bytes, std::size_t size) {
  constexpr int kVariant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  std::string out(sodium_base64_encoded_len(size, kVariant), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes, size, kVariant);
  // The computed length includes the closing NUL: 32 bytes need 43 characters plus one, and this
  // cuts the 44 back to 43.
  out.resize(out.find('\0'));
  return out;
}

}  // namespace

std::string random_url_token() {
  ensure_sodium();
  std::array<unsigned char, 32> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  return base64url(bytes.data(), bytes.size());
}

std::string pkce_challenge(std::string_view verifier) {
  ensure_sodium();
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  // The hash covers the verifier's characters, not the random bytes they encode.
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
  return base64url(digest.data(), digest.size());
}

PkcePair make_pkce_pair() {
  PkcePair pair;
  pair.verifier = random_url_token();
  pair.challenge = pkce_challenge(pair.verifier);
  return pair;
}

}  // namespace korvane
