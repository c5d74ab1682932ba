/*
 * Picks the master key from the credential store or a fallback file, and creates one when the
 * store has no entry or cannot be opened and the file does not exist. The store holds the key as
 * base64, the file as raw bytes. A key that is needed but unreadable or malformed ends the load
 * with an error instead of being replaced. The third member of the result names the file only when
 * the key lives there.
 */
#include "secrets/master_key.hpp"

#include <algorithm>

#include "platform/app_data_dir.hpp"
#include "platform/durable_write.hpp"
#include "platform/file_read.hpp"
#include "secrets/base64_text.hpp"

namespace korvane {
namespace {

std::string_view as_text(const MasterKey& key) {
  return {reinterpret_cast<const char*>(key.data()), key.size()};
}

std::expected<MasterKey, SecretStoreError> decode_stored_key(std::string_view text) {
  auto bytes = decode_base64(text);
  if (!bytes) return std::unexpected(SecretStoreError::key("invalid base64 in keychain: " + bytes.error()));
  // Checked before the copy, which writes as many bytes as were decoded into a fixed array: a
  // 33-byte value would run past its end.
  if (bytes->size() != kMasterKeyBytes) {
    return std::unexpected(SecretStoreError::key("keychain master key is not 32 bytes"));
  }
  MasterKey key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

// The file's key, or a new key written to the file when there is none.
std::expected<MasterKeys, SecretStoreError> fallback_or_new_file_key(const std::filesystem::path& fallback_file) {
  auto existing = read_fallback_key(fallback_file);
  if (!existing) return std::unexpected(existing.error());
  if (*existing) return MasterKeys{**existing, std::nullopt, fallback_file};
  auto written = write_fallback_key(fallback_file, random_master_key());
  if (!written) return std::unexpected(written.error());
  return MasterKeys{*written, std::nullopt, fallback_file};
}

}  // namespace

std::expected<std::optional<MasterKey>, SecretStoreError> read_fallback_key(const std::filesystem::path& path) {
  auto content = read_whole_file(path);
  if (!content) {
    // A missing file is a success with no key, while any other read failure is an error. Callers
    // create a key on the former, so mixing the two up would put a new key in place of one that
    // merely could not be read.
    if (is_not_found(content.error())) return std::optional<MasterKey>{};
    return std::unexpected(SecretStoreError::io(content.error()));
  }
  if (content->size() != kMasterKeyBytes) {
    return std::unexpected(SecretStoreError::key("fallback key file is not 32 bytes"));
  }
  MasterKey key{};
  std::copy(content->begin(), content->end(), key.begin());
  return std::optional<MasterKey>{key};
}

// Returns the key the file holds afterwards, which may not be the one passed in, so callers must
// use the result. If two processes bring keys A and B and A's file is created first, both return
// A.
std::expected<MasterKey, SecretStoreError> write_fallback_key(const std::filesystem::path& path, const MasterKey& key) {
  // A bare file name has an empty parent path, and then there is no folder to create.
  if (auto folder = path.parent_path(); !folder.empty()) {
    if (auto created = create_private_directories(folder); !created) {
      return std::unexpected(SecretStoreError::io(created.error()));
    }
  }
  auto outcome = create_file_durably(path, as_text(key));
  if (!outcome) return std::unexpected(SecretStoreError::io(outcome.error()));
  if (*outcome == CreateOutcome::Created) return key;
  // Another process created the file first; its key is the one everybody uses.
  auto stored = read_fallback_key(path);
  if (!stored) return std::unexpected(stored.error());
  // The file existed when the create was refused but was gone by this read.
  if (!*stored) return std::unexpected(SecretStoreError::key("fallback key file vanished"));
  return **stored;
}

std::expected<MasterKeys, SecretStoreError> load_master_key(CredentialStore& credentials, std::string_view service,
                                                            const std::filesystem::path& fallback_file) {
  auto entry = credentials.open_entry(service, kMasterKeyUser);
  if (!entry) return fallback_or_new_file_key(fallback_file);

  auto stored = (*entry)->get_secret();
  if (stored) {
    auto key = decode_stored_key(*stored);
    if (!key) return std::unexpected(key.error());
    // The file is not consulted for the key; a readable file only offers its key as the
    // alternative for opening the store.
    std::optional<MasterKey> alternative;
    // A missing, unreadable or wrongly sized file is ignored here, since the store's key already
    // suffices. An equal key is left out because it would offer nothing new to try.
    if (auto file_key = read_fallback_key(fallback_file); file_key && *file_key && **file_key != *key) {
      alternative = **file_key;
    }
    return MasterKeys{*key, alternative};
  }

  if (stored.error().kind == CredentialError::Kind::NoEntry) {
    auto existing = read_fallback_key(fallback_file);
    if (!existing) return std::unexpected(existing.error());
    // An existing file key wins over a new one, and it is not copied into the store.
    if (*existing) return MasterKeys{**existing, std::nullopt, fallback_file};
    const MasterKey key = random_master_key();
    // The same key is tried in the store first and goes to the file only if the store refuses it.
    if ((*entry)->set_secret(encode_base64(key.data(), key.size()))) return MasterKeys{key, std::nullopt};
    auto written = write_fallback_key(fallback_file, key);
    if (!written) return std::unexpected(written.error());
    return MasterKeys{*written, std::nullopt, fallback_file};
  }

  // The store failed for a reason other than a missing entry, so it may still hold a key. The
  // file's key is accepted, but no new one is made, as it could differ from the stored one.
  auto existing = read_fallback_key(fallback_file);
  if (!existing) return std::unexpected(existing.error());
  if (*existing) return MasterKeys{**existing, std::nullopt, fallback_file};
  return std::unexpected(SecretStoreError::key("keychain unavailable: " + stored.error().message));
}

}  // namespace korvane
