/*
 * Runs the secret store's free functions against real files in a temporary folder and checks both
 * what they return and what is left on disk. Each test acts on the shared `store`, then compares
 * bytes, modes and directory entries, because much of the contract concerns files that must stay
 * untouched. Content that cannot be opened or parsed is moved to a backup name and loading goes on
 * with an empty map, whereas a read that the system refuses is returned as an error. Several tests
 * capture standard error, as the quarantine is reported there and not in the result.
 */
#include "secrets/secret_store.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

#include "platform/descriptors_used_up.hpp"
#include "secrets/sample_data.hpp"
#include "support/files.hpp"
#include "support/temp_folder.hpp"

namespace korvane {
namespace {

using testing::read_file;
using testing::write_file;

class SecretStoreTest : public ::testing::Test {
 protected:
  // Members are initialised in the order they are declared: `dir` is built from `temp`, and
  // `store` from `dir`. Moving one above the member it needs would use it before it exists.
  testing::TempFolder temp;
  std::filesystem::path dir = temp / "com.rovuverazo.app";
  // googletest builds a new fixture object for each test, so each one starts with its own folder
  // and its own random primary key. There is no alternative key unless a test sets one.
  SecretStore store{dir / "secrets.enc", MasterKeys{random_master_key(), std::nullopt}};

  std::filesystem::path backup() const { return dir / "secrets.enc.bak"; }

  // Loads with standard error captured; returns what was written there.
  std::string load_capturing(SecretMap& out) {
    ::testing::internal::CaptureStderr();
    // A quarantine still counts as a successful load, so the error branch is a test failure here.
    // `value_or` then supplies an empty map, which lets the capture be ended below instead of
    // throwing out of the helper.
    auto loaded = load_secret_store(store);
    EXPECT_TRUE(loaded.has_value());
    out = loaded.value_or(SecretMap{});
    return ::testing::internal::GetCapturedStderr();
  }
};

TEST_F(SecretStoreTest, WithoutAFileGetIsNoneDeleteWritesNothingPutCreatesIt) {
  // `value()` throws if the load failed, so this tells "no such entry" apart from "store could not
  // be read".
  EXPECT_EQ(get_server_secrets(store, "a").value(), std::nullopt);
  EXPECT_TRUE(delete_server_secrets(store, "a").has_value());
  // Checked before the put, as the put would create the file and hide one written by the delete.
  EXPECT_FALSE(std::filesystem::exists(store.path));
  ASSERT_TRUE(put_server_secrets(store, "a", testing::sample_bundle()).has_value());
  EXPECT_EQ(testing::permission_bits(dir), 0700u);
  EXPECT_EQ(testing::permission_bits(store.path), 0600u);
  EXPECT_FALSE(std::filesystem::exists(dir / "secrets.enc.tmp"));
}

TEST_F(SecretStoreTest, PutGetDeleteRoundTrip) {
  ASSERT_TRUE(put_server_secrets(store, "a", testing::sample_bundle(1)).has_value());
  ASSERT_TRUE(put_server_secrets(store, "b", testing::sample_bundle(2)).has_value());
  ASSERT_TRUE(put_server_secrets(store, "a", testing::sample_bundle(3)).has_value());
  EXPECT_EQ(get_server_secrets(store, "a").value(), testing::sample_bundle(3));
  // Ids are compared with case: "A" does not find the entry stored under "a".
  EXPECT_EQ(get_server_secrets(store, "A").value(), std::nullopt);
  ASSERT_TRUE(delete_server_secrets(store, "a").has_value());
  // Comparing the whole map shows that the second put of "a" replaced its entry and that deleting
  // "a" left "b" alone.
  EXPECT_EQ(load_secret_store(store), (SecretMap{{"b", testing::sample_bundle(2)}}));
}

TEST_F(SecretStoreTest, TheFileIsNonceThenCiphertextWithTagOfCompactJson) {
  // Only the token is set. The expected JSON below shows that the empty members are left out and
  // not written as null.
  const SecretMap secrets{{"s", SecretBundle{"t", {}, {}, {}}}};
  ASSERT_TRUE(save_secret_store(store, secrets).has_value());
  const std::string first = read_file(store.path);
  const std::string plaintext = R"({"s":{"bearer_token":"t"}})";
  // The plaintext has 26 bytes. Nonce and tag together take 40, the size of a sealed empty text,
  // so the file has 66.
  ASSERT_EQ(first.size(), kNonceBytes + plaintext.size() + kTagBytes);
  EXPECT_EQ(unseal(first, store.keys.primary).value(), plaintext);

  // Saving the same map again must draw a new nonce. With a repeated nonce and the same key, equal
  // plaintext would give equal bytes, and both comparisons below would fail.
  ASSERT_TRUE(save_secret_store(store, secrets).has_value());
  const std::string second = read_file(store.path);
  EXPECT_EQ(second.size(), first.size());
  EXPECT_NE(second.substr(0, kNonceBytes), first.substr(0, kNonceBytes));
  EXPECT_NE(second.substr(kNonceBytes), first.substr(kNonceBytes));
}

TEST_F(SecretStoreTest, DeletingAnAbsentIdLeavesTheFileByteForByte) {
  ASSERT_TRUE(put_server_secrets(store, "a", testing::sample_bundle()).has_value());
  const std::string before = read_file(store.path);
  ASSERT_TRUE(delete_server_secrets(store, "missing").has_value());
  // Equal bytes prove that no save took place: a rewrite of the same entries would have changed
  // the nonce and with it the file.
  EXPECT_EQ(read_file(store.path), before);
}

TEST_F(SecretStoreTest, TheSealedEmptyObjectLoadsAndASealedEmptyTextIsQuarantined) {
  std::filesystem::create_directories(dir);
  write_file(store.path, seal("{}", store.keys.primary).value());
  // Starts with an entry so that the empty result below must come from the load and not from the
  // initial value.
  SecretMap loaded{{"x", {}}};
  EXPECT_EQ(load_capturing(loaded), "");
  EXPECT_TRUE(loaded.empty());

  const std::string empty_text = seal("", store.keys.primary).value();
  // An empty plaintext leaves just nonce and tag. This file opens correctly with the key, yet its
  // text is not JSON, so decryption alone does not make a store readable.
  ASSERT_EQ(empty_text.size(), 40u);
  write_file(store.path, empty_text);
  load_capturing(loaded);
  EXPECT_EQ(read_file(backup()), empty_text);
}

TEST_F(SecretStoreTest, UnreadableFilesAreQuarantinedByteForByte) {
  ASSERT_TRUE(put_server_secrets(store, "a", testing::sample_bundle()).has_value());
  const std::string good = read_file(store.path);
  std::string flipped = good;
  // Flips the lowest bit of the middle byte. The length stays the same, so the size cannot give
  // the damage away and the tag has to.
  flipped[flipped.size() / 2] ^= 0x01;
  // The cases fail at different stages. The first two do not authenticate, the next two are cut
  // below the 40 bytes that even an empty text needs, and the last three open with the right key
  // but hold JSON that cannot become a secret map.
  const std::string cases[] = {
      flipped,
      seal(R"({"a":{}})", random_master_key()).value(),  // sealed under another key
      good.substr(0, 23),
      good.substr(0, 39),
      seal(R"(["not","a","map"])", store.keys.primary).value(),
      seal(R"({"a":{"oauth":{"client_id":"c"}}})", store.keys.primary).value(),
      // A token response is kept as received, so a server could have it nested without end.
      seal(R"({"a":{"oauth":{"client_id":"c","token_response":)" + std::string(100000, '[') +
               std::string(100000, ']') + "}}}",
           store.keys.primary)
          .value(),
  };
  for (const auto& content : cases) {
    // Clears the previous round's backup. If it stayed, the next copy would get a numbered name
    // and the expected message would not match.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    write_file(store.path, content);
    SecretMap loaded;
    EXPECT_EQ(load_capturing(loaded), "mcp-korvane: secrets file unreadable; quarantined to " + backup().string() + "\n");
    EXPECT_TRUE(loaded.empty());
    EXPECT_FALSE(std::filesystem::exists(store.path));
    EXPECT_EQ(read_file(backup()), content);
    // With the bad file gone, a lookup finds no store and reports no entry, not an error.
    EXPECT_EQ(get_server_secrets(store, "a").value(), std::nullopt);
  }
}

TEST_F(SecretStoreTest, EntriesThatAreNoFileAreQuarantined) {
  // The link points to itself, so following it fails. Opening a fifo for reading normally blocks
  // until a writer appears, so a load that simply opened it would hang this test. The ASSERT in
  // the lambda returns from the lambda alone, not from the test.
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"link loop", [&] { std::filesystem::create_symlink(store.path, store.path); }},
      {"fifo", [&] { ASSERT_EQ(::mkfifo(store.path.c_str(), 0600), 0); }},
      {"folder", [&] { std::filesystem::create_directory(store.path); }},
  };
  for (const auto& [name, make] : cases) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    make();
    // `symlink_status` looks at the entry itself. A call that follows links would fail on the
    // loop. The type is noted before the load so that the backup can be shown to be the same
    // entry, moved and not replaced.
    const auto kind = std::filesystem::symlink_status(store.path).type();
    SecretMap loaded{{"x", {}}};
    EXPECT_EQ(load_capturing(loaded), "mcp-korvane: secrets file unreadable; quarantined to " + backup().string() + "\n")
        << name;
    EXPECT_TRUE(loaded.empty()) << name;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(store.path))) << name;
    EXPECT_EQ(std::filesystem::symlink_status(backup()).type(), kind) << name;
  }
}

// A process out of descriptors cannot read the store, which says nothing about its content: it
// stays where it is, nothing is written, and every operation fails with the reason.
TEST_F(SecretStoreTest, AReadTheSystemFailsLeavesTheStoreInPlace) {
  ASSERT_TRUE(put_server_secrets(store, "a", testing::sample_bundle()).has_value());
  const std::string before = read_file(store.path);
  // Declared outside the block so that they can be checked once descriptors are free again. A
  // default-constructed `expected` holds a value, so a call that was left out would fail its
  // ASSERT_FALSE.
  std::expected<SecretMap, SecretStoreError> loaded;
  std::expected<std::optional<SecretBundle>, SecretStoreError> got;
  std::expected<void, SecretStoreError> put;
  std::expected<void, SecretStoreError> removed;
  ::testing::internal::CaptureStderr();
  {
    // Standard error is captured before this point because the capture itself needs a descriptor.
    // The block ends before the captured text and the store are read, for the same reason.
    testing::DescriptorsUsedUp used_up;
    loaded = load_secret_store(store);
    got = get_server_secrets(store, "a");
    // The put has to fail as well. Treating the unreadable store as empty would write a file with
    // only "b" and lose "a".
    put = put_server_secrets(store, "b", testing::sample_bundle(2));
    removed = delete_server_secrets(store, "a");
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  const std::string reason = "io: Too many open files (os error 24)";
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().display(), reason);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().display(), reason);
  ASSERT_FALSE(put.has_value());
  EXPECT_EQ(put.error().display(), reason);
  ASSERT_FALSE(removed.has_value());
  EXPECT_EQ(removed.error().display(), reason);
  EXPECT_EQ(read_file(store.path), before);
  EXPECT_FALSE(std::filesystem::exists(backup()));
  EXPECT_EQ(get_server_secrets(store, "a").value(), testing::sample_bundle());
}

TEST_F(SecretStoreTest, AnExistingBackupIsKeptAndTheNewCopyGetsANumberedName) {
  std::filesystem::create_directories(dir);
  write_file(backup(), "older backup");
  // Seven bytes, too short to hold a nonce and a tag, so it is quarantined without regard to the
  // key.
  write_file(store.path, "garbage");
  SecretMap loaded;
  const auto numbered = dir / "secrets.enc.bak.1";
  EXPECT_EQ(load_capturing(loaded), "mcp-korvane: secrets file unreadable; quarantined to " + numbered.string() + "\n");
  EXPECT_EQ(read_file(backup()), "older backup");
  EXPECT_EQ(read_file(numbered), "garbage");
  // The path is free: a put after the quarantine writes a store with only its entry.
  ASSERT_TRUE(put_server_secrets(store, "a", testing::sample_bundle()).has_value());
  EXPECT_EQ(load_secret_store(store), (SecretMap{{"a", testing::sample_bundle()}}));
}

TEST_F(SecretStoreTest, AFileThatCannotBeQuarantinedIsNeverOverwritten) {
  // Takes the plain backup name with a folder, and the loop takes the numbers 1 to 1000: 1001
  // names in all, after which no free one is found.
  std::filesystem::create_directories(backup());
  for (int i = 1; i <= 1000; ++i) std::filesystem::create_directory(dir / ("secrets.enc.bak." + std::to_string(i)));
  write_file(store.path, "unreadable but precious");
  ::testing::internal::CaptureStderr();
  auto put = put_server_secrets(store, "a", testing::sample_bundle());
  auto removed = delete_server_secrets(store, "a");
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(put.has_value());
  EXPECT_TRUE(put.error().display().starts_with("io: "));
  // The delete works on an empty map, where "a" is absent, so it has nothing to write and
  // succeeds. The put would have to replace the file and therefore fails.
  EXPECT_TRUE(removed.has_value());
  EXPECT_EQ(read_file(store.path), "unreadable but precious");
  EXPECT_NE(log.find("could not quarantine"), std::string::npos);
  EXPECT_EQ(log.find("quarantined to"), std::string::npos);
}

TEST_F(SecretStoreTest, AFileSealedUnderTheAlternativeKeyOpensAndMovesToThePrimaryOnTheNextChange) {
  const MasterKey file_key = random_master_key();
  // Seals the file with `file_key` as the primary key, as a start that had only that key would.
  SecretStore fallback_start{store.path, MasterKeys{file_key, std::nullopt}};
  ASSERT_TRUE(put_server_secrets(fallback_start, "a", testing::sample_bundle()).has_value());

  // Same path, but `file_key` is now just the alternative. Reading through it must not count as an
  // unreadable file, hence no backup.
  SecretStore later{store.path, MasterKeys{store.keys.primary, file_key}};
  EXPECT_EQ(get_server_secrets(later, "a").value(), testing::sample_bundle());
  EXPECT_FALSE(std::filesystem::exists(backup()));
  ASSERT_TRUE(put_server_secrets(later, "b", testing::sample_bundle(2)).has_value());
  // The put seals the whole map again with the primary key, so the old key no longer opens the
  // file.
  EXPECT_EQ(unseal(read_file(store.path), file_key), std::nullopt);
  // The fixture's store has no alternative key, so finding both entries shows that "a" was carried
  // over with "b".
  EXPECT_EQ(load_secret_store(store).value().size(), 2u);
}

TEST_F(SecretStoreTest, ATemporaryPathThatCannotBeWrittenFailsWithIoAndKeepsTheStore) {
  ASSERT_TRUE(put_server_secrets(store, "a", testing::sample_bundle()).has_value());
  const std::string before = read_file(store.path);
  // A folder under the temporary name makes opening it for writing fail before the real file is
  // touched.
  std::filesystem::create_directory(dir / "secrets.enc.tmp");
  auto put = put_server_secrets(store, "b", testing::sample_bundle());
  ASSERT_FALSE(put.has_value());
  EXPECT_EQ(put.error().display(), "io: Is a directory (os error 21)");
  EXPECT_EQ(read_file(store.path), before);
}

// With the key in its file, the file must hold it whenever something is sealed: one removed
// while the program ran is written again first, one that now holds another key refuses the write,
// so the next start never finds a store it cannot open.
TEST_F(SecretStoreTest, TheKeyFileIsWrittenAgainBeforeAnythingIsSealedWithItsKey) {
  const auto key_file = dir / "master.key";
  auto key = write_fallback_key(key_file, random_master_key());
  ASSERT_TRUE(key.has_value());
  // Naming the key file in the third member ties each put to that file: it is checked before
  // anything is sealed.
  store.keys = MasterKeys{*key, std::nullopt, key_file};
  ASSERT_TRUE(put_server_secrets(store, "a", testing::sample_bundle()).has_value());

  // Removes the store as well as the key file, so this put must create the folder, the key file
  // and the store again.
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(put_server_secrets(store, "b", testing::sample_bundle()).has_value());
  EXPECT_EQ(read_fallback_key(key_file).value(), *key);
  EXPECT_TRUE(unseal(read_file(store.path), *key).has_value());

  const std::string before = read_file(store.path);
  // These 32 bytes are read as a key, just not the one in use. The put must neither replace them
  // nor seal with a key that the file no longer holds.
  write_file(key_file, std::string(32, 'x'));
  auto put = put_server_secrets(store, "c", testing::sample_bundle());
  ASSERT_FALSE(put.has_value());
  EXPECT_EQ(put.error().display(), "key: fallback key file holds another key");
  EXPECT_EQ(read_file(store.path), before);
  // No temporary file remains, so the refused put leaves nothing behind next to the store.
  EXPECT_FALSE(std::filesystem::exists(dir / "secrets.enc.tmp"));
}

}  // namespace
}  // namespace korvane
