#pragma once
// The 32-byte master key of the secret store: in the credential store, or in the key file
// "master.key" where the credential store cannot be used.
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/credential_store.hpp"
#include "secrets/sealed_file.hpp"
#include "secrets/secret_store_error.hpp"

namespace korvane {

inline constexpr std::string_view kMasterKeyUser = "master-key";

// The key to use, and the other key that was found without creating anything: when the
// credential store's key wins over an existing key file, the file's key may still open a
// store written during a start that had to fall back to the file.
struct MasterKeys {
  MasterKey primary{};
  std::optional<MasterKey> alternative;
  // The key file that holds the primary key; none when the credential store holds it.
  std::optional<std::filesystem::path> primary_file = std::nullopt;
};

std::expected<MasterKeys, SecretStoreError> load_master_key(CredentialStore& credentials, std::string_view service,
                                                            const std::filesystem::path& fallback_file);

// The key in the file, none when the file does not exist, or the failure.
std::expected<std::optional<MasterKey>, SecretStoreError> read_fallback_key(const std::filesystem::path& path);

// Creates the file with the key unless one exists already; returns the key the file holds
// now (the given one, or the one another process stored first).
std::expected<MasterKey, SecretStoreError> write_fallback_key(const std::filesystem::path& path, const MasterKey& key);

}  // namespace korvane
