#include "secrets/secret_store.hpp"

#include <cstdio>

#include "platform/app_data_dir.hpp"
#include "platform/durable_write.hpp"
#include "platform/file_read.hpp"
#include "platform/os_error.hpp"
#include "platform/set_aside.hpp"

namespace korvane {
namespace {

struct LoadedSecrets {
  SecretMap secrets;
  // An unreadable file is still at the store's path: writing now would destroy it.
  bool unreadable_in_place = false;
};

std::optional<SecretMap> open_with(std::string_view sealed, const MasterKey& key) {
  auto plaintext = unseal(sealed, key);
  if (!plaintext) return std::nullopt;
  auto secrets = read_secret_map_text(*plaintext);
  if (!secrets) return std::nullopt;
  return std::move(*secrets);
}

// The primary key first; the alternative before the file is given up as unreadable.
std::optional<SecretMap> open_with_either_key(std::string_view sealed, const MasterKeys& keys) {
  if (auto secrets = open_with(sealed, keys.primary)) return secrets;
  if (keys.alternative) return open_with(sealed, *keys.alternative);
  return std::nullopt;
}

// Moves the unreadable file aside; false when it is still in the way.
bool quarantine(const std::filesystem::path& store_file) {
  auto moved = set_aside_file(store_file, secrets_backup_path(store_file));
  if (moved) {
    std::fprintf(stderr, "mcp-korvane: secrets file unreadable; quarantined to %s\n", moved->c_str());
    return true;
  }
  std::fprintf(stderr, "mcp-korvane: secrets file unreadable; could not quarantine %s: %s\n", store_file.c_str(),
               os_error_text(moved.error()).c_str());
  return false;
}

// Only content that was read and cannot be used is quarantined; a read the system fails, or a
// cipher library that cannot start, is an error and leaves the file alone.
std::expected<LoadedSecrets, SecretStoreError> load(const SecretStore& store) {
  auto sealed = read_whole_file(store.path);
  if (!sealed) {
    const ReadFault fault = read_fault(sealed.error());
    if (fault == ReadFault::Missing) return LoadedSecrets{};
    if (fault == ReadFault::System) return std::unexpected(SecretStoreError::io(sealed.error()));
  } else {
    if (!cipher_ready()) {
      return std::unexpected(SecretStoreError{SecretStoreError::Kind::Crypto, "libsodium could not be initialised"});
    }
    if (auto secrets = open_with_either_key(*sealed, store.keys)) return LoadedSecrets{std::move(*secrets), false};
  }
  return LoadedSecrets{SecretMap{}, !quarantine(store.path)};
}

SecretStoreError refused_overwrite(const SecretStore& store) {
  return SecretStoreError{SecretStoreError::Kind::Io,
                          "the unreadable secrets file could not be set aside and is kept: " + store.path.string()};
}

// The key that seals the store must be where the next start looks for it: a key file that went
// (with its folder, say) while the program ran is written again before it seals anything.
std::expected<void, SecretStoreError> keep_key_on_disk(const MasterKeys& keys) {
  if (!keys.primary_file) return {};
  auto on_disk = read_fallback_key(*keys.primary_file);
  if (!on_disk) return std::unexpected(std::move(on_disk.error()));
  std::optional<MasterKey> found = *on_disk;
  if (!found) {
    auto written = write_fallback_key(*keys.primary_file, keys.primary);
    if (!written) return std::unexpected(std::move(written.error()));
    found = *written;
  }
  if (*found != keys.primary) return std::unexpected(SecretStoreError::key("fallback key file holds another key"));
  return {};
}

std::expected<StagedFile, SecretStoreError> stage_map(const SecretStore& store, const SecretMap& secrets) {
  if (store.folder) {
    if (auto ready = store.folder->ready_for_write(); !ready) {
      return std::unexpected(SecretStoreError{SecretStoreError::Kind::Io, std::move(ready.error())});
    }
  }
  if (auto folder = store.path.parent_path(); !folder.empty()) {
    if (auto created = create_private_directories(folder); !created) {
      return std::unexpected(SecretStoreError::io(created.error()));
    }
  }
  if (auto kept = keep_key_on_disk(store.keys); !kept) return std::unexpected(std::move(kept.error()));
  auto sealed = seal(write_secret_map_text(secrets), store.keys.primary);
  if (!sealed) return std::unexpected(SecretStoreError{SecretStoreError::Kind::Crypto, "encrypt failed: " + sealed.error()});
  auto staged = StagedFile::write(store.path, secrets_temp_path(store.path), *sealed);
  if (!staged) return std::unexpected(SecretStoreError::io(staged.error()));
  return std::move(*staged);
}

}  // namespace

std::filesystem::path secrets_temp_path(const std::filesystem::path& store_file) {
  return std::filesystem::path(store_file).replace_extension(".enc.tmp");
}
std::filesystem::path secrets_backup_path(const std::filesystem::path& store_file) {
  return std::filesystem::path(store_file).replace_extension(".enc.bak");
}

std::expected<SecretMap, SecretStoreError> load_secret_store(const SecretStore& store) {
  auto loaded = load(store);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  return std::move(loaded->secrets);
}

std::expected<void, SecretStoreError> save_secret_store(const SecretStore& store, const SecretMap& secrets) {
  auto staged = stage_map(store, secrets);
  if (!staged) return std::unexpected(std::move(staged.error()));
  return commit_secret_store(*staged);
}

std::expected<void, SecretStoreError> commit_secret_store(StagedFile& staged) {
  if (auto committed = staged.commit(); !committed) return std::unexpected(SecretStoreError::io(committed.error()));
  return {};
}

std::expected<std::optional<StagedFile>, SecretStoreError> stage_server_secrets(
    const SecretStore& store, std::string_view server_id, const std::optional<SecretBundle>& bundle) {
  auto loaded = load(store);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  if (bundle) {
    // Refused while an unreadable file could not be moved aside, so that file is never lost.
    if (loaded->unreadable_in_place) return std::unexpected(refused_overwrite(store));
    loaded->secrets.insert_or_assign(std::string(server_id), *bundle);
  } else if (loaded->secrets.erase(std::string(server_id)) == 0) {
    // An unreadable file kept in place loads as empty, so nothing is written over it here.
    return std::optional<StagedFile>{};
  }
  auto staged = stage_map(store, loaded->secrets);
  if (!staged) return std::unexpected(std::move(staged.error()));
  return std::optional<StagedFile>{std::move(*staged)};
}

std::expected<std::optional<SecretBundle>, SecretStoreError> get_server_secrets(const SecretStore& store,
                                                                               std::string_view server_id) {
  auto secrets = load_secret_store(store);
  if (!secrets) return std::unexpected(std::move(secrets.error()));
  auto found = secrets->find(std::string(server_id));
  if (found == secrets->end()) return std::optional<SecretBundle>{};
  return std::optional<SecretBundle>{std::move(found->second)};
}

namespace {

std::expected<void, SecretStoreError> stage_and_commit(const SecretStore& store, std::string_view server_id,
                                                       const std::optional<SecretBundle>& bundle) {
  auto staged = stage_server_secrets(store, server_id, bundle);
  if (!staged) return std::unexpected(std::move(staged.error()));
  if (!*staged) return {};
  return commit_secret_store(**staged);
}

}  // namespace

std::expected<void, SecretStoreError> put_server_secrets(const SecretStore& store, std::string_view server_id,
                                                         const SecretBundle& bundle) {
  return stage_and_commit(store, server_id, bundle);
}

std::expected<void, SecretStoreError> delete_server_secrets(const SecretStore& store, std::string_view server_id) {
  return stage_and_commit(store, server_id, std::nullopt);
}

}  // namespace korvane
