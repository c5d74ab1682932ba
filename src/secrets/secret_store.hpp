#pragma once
// The encrypted store of server secrets, "secrets.enc". It keeps nothing in memory: every read
// decrypts the whole file and every change rewrites it whole under a fresh nonce.
#include <expected>
#include <filesystem>
#include <optional>
#include <memory>
#include <string_view>

#include "platform/data_folder.hpp"
#include "platform/durable_write.hpp"
#include "secrets/master_key.hpp"
#include "secrets/secret_bundle.hpp"
#include "secrets/secret_store_error.hpp"

namespace korvane {

struct SecretStore {
  std::filesystem::path path;
  // Every save seals under the primary key; a file that opens only with the alternative key is
  // read with it and so moves to the primary key on its next change.
  MasterKeys keys;
  // The folder the store lives in, asked before every write; none in tests that own their folder.
  std::shared_ptr<DataFolder> folder = nullptr;
};

std::filesystem::path secrets_temp_path(const std::filesystem::path& store_file);
std::filesystem::path secrets_backup_path(const std::filesystem::path& store_file);

// The whole map. A missing file is the empty map. A file whose content cannot be used (too
// short, opened by neither key, not the JSON of the map, no file at all) is quarantined (moved
// aside without destroying an earlier backup) and the map is empty. A file the system fails to
// read (no descriptors left, I/O, permissions) stays where it is and the error is returned.
std::expected<SecretMap, SecretStoreError> load_secret_store(const SecretStore& store);
// Before anything is sealed, the data folder is claimed again if it vanished, and a key file
// that holds the key and has gone is written again, so that the next start opens what is sealed.
std::expected<void, SecretStoreError> save_secret_store(const SecretStore& store, const SecretMap& secrets);

// One entry's change sealed and written under the temporary name, ready to replace the store:
// `bundle` is put under the id, or, when none, the id's entry is removed. None when there is
// nothing to write (the entry to remove is not stored). Nothing is left behind on failure.
std::expected<std::optional<StagedFile>, SecretStoreError> stage_server_secrets(
    const SecretStore& store, std::string_view server_id, const std::optional<SecretBundle>& bundle);
// Puts a staged store in place; on failure the store keeps its previous content.
std::expected<void, SecretStoreError> commit_secret_store(StagedFile& staged);

// Each of these loads the whole map first and fails with the load's error.
std::expected<std::optional<SecretBundle>, SecretStoreError> get_server_secrets(const SecretStore& store,
                                                                               std::string_view server_id);
// Refused while an unreadable file could not be moved aside, so that file is never lost.
std::expected<void, SecretStoreError> put_server_secrets(const SecretStore& store, std::string_view server_id,
                                                         const SecretBundle& bundle);
std::expected<void, SecretStoreError> delete_server_secrets(const SecretStore& store, std::string_view server_id);

}  // namespace korvane
