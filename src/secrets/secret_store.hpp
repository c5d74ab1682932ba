#pragma once
// The encrypted store of server secrets, "secrets.enc". It keeps nothing in memory: every read
// decrypts the whole file and every change rewrites it whole under a fresh nonce.
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "secrets/master_key.hpp"
#include "secrets/secret_bundle.hpp"
#include "secrets/secret_store_error.hpp"

namespace korvane {

struct SecretStore {
  std::filesystem::path path;
  // Every save seals under the primary key; a file that opens only with the alternative key is
  // read with it and so moves to the primary key on its next change.
  MasterKeys keys;
};

std::filesystem::path secrets_temp_path(const std::filesystem::path& store_file);
std::filesystem::path secrets_backup_path(const std::filesystem::path& store_file);

// The whole map; never fails. A file that cannot be read, opened with either key or parsed is
// quarantined (moved aside without destroying an earlier backup) and the map is empty.
SecretMap load_secret_store(const SecretStore& store);
std::expected<void, SecretStoreError> save_secret_store(const SecretStore& store, const SecretMap& secrets);

std::expected<std::optional<SecretBundle>, SecretStoreError> get_server_secrets(const SecretStore& store,
                                                                               std::string_view server_id);
// Refused while an unreadable file could not be moved aside, so that file is never lost.
std::expected<void, SecretStoreError> put_server_secrets(const SecretStore& store, std::string_view server_id,
                                                         const SecretBundle& bundle);
std::expected<void, SecretStoreError> delete_server_secrets(const SecretStore& store, std::string_view server_id);

}  // namespace korvane
