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

// The whole map. A missing file is the empty map. A file whose content cannot be used (too
// short, opened by neither key, not the JSON of the map, no file at all) is quarantined (moved
// aside without destroying an earlier backup) and the map is empty. A file the system fails to
// read (no descriptors left, I/O, permissions) stays where it is and the error is returned.
std::expected<SecretMap, SecretStoreError> load_secret_store(const SecretStore& store);
std::expected<void, SecretStoreError> save_secret_store(const SecretStore& store, const SecretMap& secrets);

// Each of these loads the whole map first and fails with the load's error.
std::expected<std::optional<SecretBundle>, SecretStoreError> get_server_secrets(const SecretStore& store,
                                                                               std::string_view server_id);
// Refused while an unreadable file could not be moved aside, so that file is never lost.
std::expected<void, SecretStoreError> put_server_secrets(const SecretStore& store, std::string_view server_id,
                                                         const SecretBundle& bundle);
std::expected<void, SecretStoreError> delete_server_secrets(const SecretStore& store, std::string_view server_id);

}  // namespace korvane
