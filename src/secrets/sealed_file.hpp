#pragma once
// The sealed form of the secret store: a 24-byte random nonce, then the XChaCha20-Poly1305
// ciphertext with its 16-byte tag, under the 32-byte master key and no associated data.
#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace korvane {

inline constexpr std::size_t kMasterKeyBytes = 32;
inline constexpr std::size_t kNonceBytes = 24;
inline constexpr std::size_t kTagBytes = 16;

using MasterKey = std::array<unsigned char, kMasterKeyBytes>;

// Whether the cipher library could start; when it cannot, nothing can be sealed or unsealed,
// which says nothing about the content of a sealed file.
bool cipher_ready();

// Fills a key from the operating system's secure random source.
MasterKey random_master_key();

// Fails only when the cipher library cannot start; the text is the reason.
std::expected<std::string, std::string> seal(std::string_view plaintext, const MasterKey& key);

// None when the file is too short, the key is wrong or any byte changed (or the cipher library
// cannot start, which `cipher_ready` tells apart).
std::optional<std::string> unseal(std::string_view sealed, const MasterKey& key);

}  // namespace korvane
