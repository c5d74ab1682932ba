/*
 * Checks how the master key is chosen between the credential store and a key file. Each fixture
 * test arranges a fake store and a temporary folder, calls load() and compares the key, or the
 * error text, with what the store and the file then hold. The fake's error fields make opening,
 * reading or writing fail, one at a time, since each failure leads to a different outcome. The
 * last tests call the key file's own functions directly, then race two child processes over one
 * fresh folder.
 */
#include "secrets/master_key.hpp"

#include <gtest/gtest.h>

#include "platform/fake_credential_store.hpp"
#include "secrets/child_process.hpp"
#include "secrets/base64_text.hpp"
#include "support/files.hpp"
#include "support/temp_folder.hpp"

namespace korvane {
namespace {

using testing::read_file;
using testing::write_file;

constexpr std::string_view kService = "com.rovuverazo.app";

class MasterKeyTest : public ::testing::Test {
 protected:
  testing::TempFolder temp;
  // The folder is only named here, not made, so a test can see whether loading creates it. The
  // paths build on each other, so temp, dir and key_file must stay declared in this order.
  std::filesystem::path dir = temp / "com.rovuverazo.app";
  std::filesystem::path key_file = dir / "master.key";
  FakeCredentialStore credentials;

  std::expected<MasterKeys, SecretStoreError> load() { return load_master_key(credentials, kService, key_file); }
  // The pointer leads to the text inside the fake store and is null when there is no entry, so a
  // test sees exactly what loading wrote.
  std::string* stored_entry() {
    auto found = credentials.secrets.find({std::string(kService), "master-key"});
    return found == credentials.secrets.end() ? nullptr : &found->second;
  }
  void put_entry(std::string text) { credentials.secrets[{std::string(kService), "master-key"}] = std::move(text); }
  MasterKey put_key_file() {
    const MasterKey key = random_master_key();
    std::filesystem::create_directories(dir);
    // The file holds the raw key bytes, not base64. The length is passed explicitly because a
    // random key may contain a zero byte.
    write_file(key_file, std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
    return key;
  }
  // Gives a fixed text for a success, so a test that expects an error fails with a readable
  // mismatch instead of asking a value for its error.
  std::string error_of(const std::expected<MasterKeys, SecretStoreError>& keys) {
    return keys ? std::string("(a key)") : keys.error().display();
  }
};

TEST_F(MasterKeyTest, AnEmptyStoreGetsANewKeyAsBase64AndNoFile) {
  auto first = load();
  ASSERT_TRUE(first.has_value()) << error_of(first);
  ASSERT_NE(stored_entry(), nullptr);
  // Base64 turns 32 bytes into 11 groups of 4 characters, the last one padded: 44 in all.
  EXPECT_EQ(stored_entry()->size(), 44u);
  EXPECT_EQ(*stored_entry(), encode_base64(first->primary.data(), first->primary.size()));
  EXPECT_FALSE(std::filesystem::exists(key_file));
  EXPECT_EQ(first->primary_file, std::nullopt);
  auto second = load();
  ASSERT_TRUE(second.has_value());
  // The second load must find the entry the first one wrote; a fresh random key here would mean
  // that nothing was kept.
  EXPECT_EQ(second->primary, first->primary);
  EXPECT_EQ(second->alternative, std::nullopt);
}

TEST_F(MasterKeyTest, AStoreThatRefusesWritesFallsBackToANewKeyFile) {
  credentials.write_error = "read-only keyring";
  auto first = load();
  ASSERT_TRUE(first.has_value()) << error_of(first);
  EXPECT_EQ(read_file(key_file).size(), 32u);
  EXPECT_EQ(first->primary_file, key_file);
  EXPECT_EQ(testing::permission_bits(key_file), 0600u);
  EXPECT_EQ(testing::permission_bits(dir), 0700u);
  // The store still refuses writes, so this load can only agree with the first by reading the key
  // file.
  EXPECT_EQ(load()->primary, first->primary);
}

TEST_F(MasterKeyTest, AnUnusableStoreUsesOrCreatesTheKeyFile) {
  credentials.open_error = "no Secret Service";
  auto created = load();
  ASSERT_TRUE(created.has_value()) << error_of(created);
  EXPECT_EQ(read_file(key_file), std::string(reinterpret_cast<const char*>(created->primary.data()), 32));

  EXPECT_EQ(created->primary_file, key_file);

  // The created key is swapped for a known one, which shows that a file already there is used as
  // it is.
  std::filesystem::remove(key_file);
  const MasterKey existing = put_key_file();
  EXPECT_EQ(load()->primary, existing);
  EXPECT_EQ(load()->primary_file, key_file);

  // A file of the wrong length is an error, even when empty; it is not taken as absent and
  // replaced by a new key.
  write_file(key_file, std::string(31, 'k'));
  EXPECT_EQ(error_of(load()), "key: fallback key file is not 32 bytes");
  write_file(key_file, "");
  EXPECT_EQ(error_of(load()), "key: fallback key file is not 32 bytes");
}

TEST_F(MasterKeyTest, WhatTheStoreHoldsMustBeTheCanonicalBase64Of32Bytes) {
  const unsigned char sixteen[16] = {};
  struct Case {
    std::string entry;
    std::string error;
  };
  // 32 bytes are ten full groups and two bytes over, so the last group is three characters and one
  // "=". In the last case the 43 characters and "=" would be valid alone; the newline after them
  // makes the "=" at offset 43 the symbol refused.
  const Case cases[] = {
      {"not base64!", "key: invalid base64 in keychain: Invalid symbol 32, offset 3."},
      {encode_base64(sixteen, 16), "key: keychain master key is not 32 bytes"},
      {std::string(43, 'A'), "key: invalid base64 in keychain: Invalid padding"},
      // 32 zero bytes end in "A="; "B=" carries bits a canonical encoder leaves zero.
      {std::string(42, 'A') + "B=", "key: invalid base64 in keychain: Invalid last symbol 66, offset 42."},
      {std::string(43, 'A') + "=\n", "key: invalid base64 in keychain: Invalid symbol 61, offset 43."},
  };
  put_key_file();  // never consulted when the store has an entry
  for (const auto& c : cases) {
    put_entry(c.entry);
    EXPECT_EQ(error_of(load()), c.error) << c.entry;
  }
}

TEST_F(MasterKeyTest, AStoreWithoutEntryUsesAnExistingKeyFileAndStaysEmpty) {
  const MasterKey file_key = put_key_file();
  auto keys = load();
  ASSERT_TRUE(keys.has_value());
  EXPECT_EQ(keys->primary, file_key);
  // The file's key is not copied into the store, so the file remains its only home.
  EXPECT_EQ(credentials.writes, 0);
  EXPECT_EQ(stored_entry(), nullptr);
}

// A failed read does not show that the store is empty. A new key made then could differ from the
// one the store holds, so only an existing file can help.
TEST_F(MasterKeyTest, AStoreThatFailsToReadNeedsTheKeyFileAndCreatesNothing) {
  credentials.read_error = "collection is locked";
  EXPECT_EQ(error_of(load()), "key: keychain unavailable: collection is locked");
  EXPECT_FALSE(std::filesystem::exists(key_file));
  EXPECT_EQ(credentials.writes, 0);

  const MasterKey file_key = put_key_file();
  EXPECT_EQ(load()->primary, file_key);
}

TEST_F(MasterKeyTest, TheStoresKeyWinsAndAnotherKeyInTheFileIsTheAlternative) {
  const MasterKey file_key = put_key_file();
  const MasterKey store_key = random_master_key();
  put_entry(encode_base64(store_key.data(), store_key.size()));
  auto keys = load();
  ASSERT_TRUE(keys.has_value());
  EXPECT_EQ(keys->primary, store_key);
  EXPECT_EQ(keys->alternative, file_key);

  // A damaged key file is no reason to stop: the store's key is all that is needed.
  write_file(key_file, "short");
  keys = load();
  ASSERT_TRUE(keys.has_value());
  EXPECT_EQ(keys->alternative, std::nullopt);
}

TEST_F(MasterKeyTest, WriteFallbackKeyNeverReplacesAnExistingFile) {
  const MasterKey first = random_master_key();
  EXPECT_EQ(write_fallback_key(key_file, first).value(), first);
  // The caller gets the key that is in the file, not the one it passed, and must go on with the
  // returned one.
  EXPECT_EQ(write_fallback_key(key_file, random_master_key()).value(), first);
  EXPECT_EQ(read_fallback_key(key_file).value(), first);
  EXPECT_EQ(read_fallback_key(dir / "absent.key").value(), std::nullopt);
}

// The link occupies the name, yet reading through it finds nothing. The write must report that and
// leave the link's target uncreated.
TEST_F(MasterKeyTest, ADanglingLinkInTheKeyFilesPlaceIsNeverFollowed) {
  std::filesystem::create_directories(dir);
  std::filesystem::create_symlink(temp / "elsewhere", key_file);
  auto written = write_fallback_key(key_file, random_master_key());
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().display(), "key: fallback key file vanished");
  EXPECT_FALSE(std::filesystem::exists(temp / "elsewhere"));
}

TEST_F(MasterKeyTest, TwoProcessesStartingForTheFirstTimeAgreeOnOneKey) {
  for (int round = 0; round < 10; ++round) {
    const auto round_dir = temp / ("round-" + std::to_string(round));
    std::filesystem::create_directories(round_dir);
    const pid_t a = testing::start_child({"first-key", round_dir.string(), (round_dir / "a").string()});
    const pid_t b = testing::start_child({"first-key", round_dir.string(), (round_dir / "b").string()});
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    // Written only after both children have started, so their first loads can overlap.
    write_file(round_dir / "go", "");
    EXPECT_EQ(testing::wait_child(a), 0);
    EXPECT_EQ(testing::wait_child(b), 0);
    const std::string key_a = read_file(round_dir / "a");
    // Two empty results would compare equal below, so one of them is checked to hold a key.
    EXPECT_FALSE(key_a.empty());
    EXPECT_EQ(key_a, read_file(round_dir / "b")) << "round " << round;
  }
}

}  // namespace
}  // namespace korvane
