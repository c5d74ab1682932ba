/*
 * Makes an Ed25519 key pair with a random key id and writes public keys and signatures as minisign
 * text, so that a test can sign its own packages. make_signing_key comes first, because it starts
 * libsodium and fills the key that the two file methods read. Both pack their binary fields into
 * one string and pass it through base64.
 */
#include "updater/test_signing_key.hpp"

#include <sodium.h>

#include <stdexcept>
#include <vector>

namespace korvane::testing {

std::string base64(std::string_view bytes) {
  // The encoded length counts the terminating zero: 3 bytes give 4 characters plus the zero, so 5,
  // and the resize below brings the text back to 4.
  std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);  // the terminating zero
  return text;
}

TestSigningKey make_signing_key() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium did not start");
  TestSigningKey key;
  crypto_sign_keypair(key.public_key.data(), key.secret_key.data());
  randombytes_buf(key.key_id.data(), key.key_id.size());
  return key;
}

std::string TestSigningKey::public_key_file() const {
  std::string bytes = "Ed";
  bytes.append(reinterpret_cast<const char*>(key_id.data()), key_id.size());
  bytes.append(reinterpret_cast<const char*>(public_key.data()), public_key.size());
  return "untrusted comment: minisign public key " + key_id_text(key_id) + "\n" + base64(bytes) + "\n";
}

std::string TestSigningKey::signature_file(std::string_view message, bool prehashed,
                                           std::string_view trusted_comment) const {
  std::array<std::uint8_t, crypto_generichash_blake2b_BYTES_MAX> digest{};
  std::string_view signed_bytes = message;
  if (prehashed) {
    crypto_generichash_blake2b(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(message.data()),
                               message.size(), nullptr, 0);
    signed_bytes = {reinterpret_cast<const char*>(digest.data()), digest.size()};
  }
  std::array<std::uint8_t, 64> signature{};
  crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(signed_bytes.data()),
                       signed_bytes.size(), secret_key.data());
  // The tag tells a verifier which bytes were signed: ED for the digest, Ed for the message
  // itself.
  std::string line = prehashed ? "ED" : "Ed";
  line.append(reinterpret_cast<const char*>(key_id.data()), key_id.size());
  line.append(reinterpret_cast<const char*>(signature.data()), signature.size());

  // The second signature covers the first one followed by the trusted comment, so changing either
  // invalidates it; the comment's label and newline are not covered.
  std::string global_input(reinterpret_cast<const char*>(signature.data()), signature.size());
  global_input += trusted_comment;
  std::array<std::uint8_t, 64> global{};
  crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const unsigned char*>(global_input.data()),
                       global_input.size(), secret_key.data());
  return "untrusted comment: signature from minisign secret key\n" + base64(line) + "\ntrusted comment: " +
         std::string(trusted_comment) + "\n" +
         base64({reinterpret_cast<const char*>(global.data()), global.size()}) + "\n";
}

}  // namespace korvane::testing
