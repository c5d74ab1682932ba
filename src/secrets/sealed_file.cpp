/*
 * Turns a plaintext into one self-contained string and back with libsodium. The nonce travels in
 * front of the ciphertext, so besides that string the caller needs to keep only the key. Sealing
 * and unsealing both require cipher_ready to succeed first and report failure through their return
 * values.
 */
#include "secrets/sealed_file.hpp"

#include <sodium.h>

namespace korvane {
namespace {

// The buffer sizes and offsets below are computed from the header's plain numbers, so they must
// equal the library's own.
static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == kMasterKeyBytes);
static_assert(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES == kNonceBytes);
static_assert(crypto_aead_xchacha20poly1305_ietf_ABYTES == kTagBytes);

const unsigned char* bytes_of(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }
unsigned char* bytes_of(std::string& text) { return reinterpret_cast<unsigned char*>(text.data()); }

}  // namespace

// sodium_init gives 0 the first time and 1 when it has already run, so repeated calls still count
// as ready.
bool cipher_ready() { return sodium_init() >= 0; }

MasterKey random_master_key() {
  MasterKey key{};
  // randombytes falls back to the kernel's source even when initialisation failed.
  (void)cipher_ready();
  randombytes_buf(key.data(), key.size());
  return key;
}

std::expected<std::string, std::string> seal(std::string_view plaintext, const MasterKey& key) {
  if (!cipher_ready()) return std::unexpected(std::string("libsodium could not be initialised"));
  // A 5-byte text needs 24 + 5 + 16 = 45 bytes; an empty one still takes 40.
  std::string sealed(kNonceBytes + plaintext.size() + kTagBytes, '\0');
  unsigned char* nonce = bytes_of(sealed);
  // A nonce must not repeat under the same key, so each call draws a new one.
  randombytes_buf(nonce, kNonceBytes);
  unsigned long long sealed_length = 0;
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(nonce + kNonceBytes, &sealed_length, bytes_of(plaintext),
                                                 plaintext.size(), nullptr, 0, nullptr, nonce, key.data()) != 0) {
    return std::unexpected(std::string("encryption refused the message"));
  }
  sealed.resize(kNonceBytes + sealed_length);
  return sealed;
}

std::optional<std::string> unseal(std::string_view sealed, const MasterKey& key) {
  // The length check also keeps the subtraction below from wrapping around: at the minimum of 40
  // bytes the plaintext is empty.
  if (!cipher_ready() || sealed.size() < kNonceBytes + kTagBytes) return std::nullopt;
  const unsigned char* nonce = bytes_of(sealed);
  const std::string_view ciphertext = sealed.substr(kNonceBytes);
  std::string plaintext(ciphertext.size() - kTagBytes, '\0');
  unsigned long long plaintext_length = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(bytes_of(plaintext), &plaintext_length, nullptr,
                                                 bytes_of(ciphertext), ciphertext.size(), nullptr, 0, nonce,
                                                 key.data()) != 0) {
    return std::nullopt;
  }
  plaintext.resize(plaintext_length);
  return plaintext;
}

}  // namespace korvane
