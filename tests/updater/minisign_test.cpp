/*
 * Checks that minisign keys and signatures are parsed from their text forms and that verification
 * accepts only what the key signed. Most cases go through one helper that parses the key, then the
 * signature, then verifies, and returns the first error on the way. Keys and signatures are made
 * afresh by the test signing key, so the expected texts are built from its key ids instead of
 * being fixed.
 */
#include <gtest/gtest.h>

#include <span>

#include "updater/minisign.hpp"
#include "updater/test_signing_key.hpp"

namespace korvane {
namespace {

using testing::base64;
using testing::make_signing_key;

// The span only views the text, so the string behind it must outlive the call that reads it.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A bad key is reported before the signature is even parsed. The mode is not a parameter: it is
// read from the signature.
std::expected<void, std::string> verify(std::string_view key_text, std::string_view signature_text,
                                        std::string_view message) {
  auto key = parse_minisign_public_key(key_text);
  if (!key) return std::unexpected(key.error());
  auto signature = parse_minisign_signature(signature_text);
  if (!signature) return std::unexpected(signature.error());
  return verify_minisign(*key, *signature, bytes_of(message));
}

TEST(Minisign, BothModesVerifyInEveryForm) {
  const auto key = make_signing_key();
  const std::string message = "the package's bytes\n";
  // Each mode is tried with three spellings of the key (setting, whole file, key line alone) and
  // two of the signature (plain and base64), which makes twelve successful verifications in all.
  for (bool prehashed : {true, false}) {
    const std::string signature = key.signature_file(message, prehashed);
    // Everything after the first newline, which drops the comment line and leaves the encoded key.
    const std::string key_line = key.public_key_file().substr(key.public_key_file().find('\n') + 1);
    for (const std::string& key_text : {key.public_key_setting(), key.public_key_file(), key_line}) {
      for (const std::string& signature_text : {signature, base64(signature)}) {
        EXPECT_TRUE(verify(key_text, signature_text, message)) << prehashed << " " << key_text;
      }
    }
    EXPECT_EQ(parse_minisign_signature(signature)->prehashed, prehashed);
  }
  // 152 base64 characters carry 112 to 114 bytes, so the setting holds more than the 42 bytes of a
  // bare key, which would take 56 characters.
  EXPECT_EQ(key.public_key_setting().size(), 152u);
}

TEST(Minisign, RefusesWhatTheKeyDidNotSign) {
  const auto key = make_signing_key();
  const auto other = make_signing_key();
  const std::string message = "the package's bytes\n";
  const std::string good = key.signature_file(message);

  // The same signature with its trusted comment changed: the global signature no longer holds.
  std::string swapped_comment = good;
  // Puts a 9 in front of the timestamp's digits. The package signature is untouched, so only the
  // check over the trusted comment can refuse it.
  swapped_comment.replace(swapped_comment.find("timestamp:"), 10, "timestamp:9");
  // Another key's signature carrying our key id: the key id matches, the signature does not.
  auto forged = parse_minisign_signature(other.signature_file(message));
  // Without this the key id comparison would refuse first and the signature itself would not be
  // tested.
  forged->key_id = key.key_id;

  // The id in the signature comes first and the id of the verifying key second; here the first key
  // signed and the other one verifies.
  const std::string another_key = "the signature was made with another key (key id " + key_id_text(key.key_id) +
                                  ", expected " + key_id_text(other.key_id) + ")";
  struct Case {
    const char* name;
    std::string key, signature, message, error;
  };
  const Case cases[] = {
      {"tampered package", key.public_key_setting(), good, "the package's bytes!\n",
       "the signature does not match the file"},
      {"legacy mode, tampered", key.public_key_setting(), key.signature_file(message, false), "x",
       "the signature does not match the file"},
      {"another key", other.public_key_setting(), good, message, another_key},
      {"trusted comment", key.public_key_setting(), swapped_comment, message,
       "the signature's trusted comment does not match"},
  };
  for (const auto& c : cases) {
    auto outcome = verify(c.key, c.signature, c.message);
    ASSERT_FALSE(outcome) << c.name;
    EXPECT_EQ(outcome.error(), c.error) << c.name;
  }
  // The forged signature exists only in parsed form, so it goes straight to verify_minisign
  // instead of through the text helper.
  EXPECT_EQ(verify_minisign(*parse_minisign_public_key(key.public_key_setting()), *forged, bytes_of(message)).error(),
            "the signature does not match the file");
}

TEST(Minisign, MalformedKeysAndSignaturesAreRefusedByName) {
  const auto key = make_signing_key();
  const std::string signature = key.signature_file("m");
  // The third key has the right length, 2 + 40 = 42 bytes, but an unknown algorithm mark; the
  // fourth has the right mark but only 32 bytes. Empty text gets its own message, so a missing
  // setting can be told from a broken one.
  const std::pair<std::string, std::string> bad_keys[] = {
      {"", "no public key is set"},
      {"not base64 at all!", "the public key is not a minisign public key"},
      {base64("untrusted comment: x\n" + base64("Ex" + std::string(40, 'a')) + "\n"),
       "the public key is not a minisign public key"},
      {base64("Ed" + std::string(30, 'a')), "the public key is not a minisign public key"},
  };
  for (const auto& [text, error] : bad_keys) {
    auto parsed = parse_minisign_public_key(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), error) << text;
  }
  const std::string lines_cut = signature.substr(0, signature.find("trusted comment:"));
  // Well formed in its lines and lengths (2 + 72 = 74 bytes, then 64), so the algorithm mark is
  // what gets it refused.
  const std::string unknown_algorithm = "untrusted comment: s\n" + base64("Ex" + std::string(72, 'a')) +
                                        "\ntrusted comment: t\n" + base64(std::string(64, 'a')) + "\n";
  for (const std::string& text : {std::string(), std::string("garbage"), lines_cut, unknown_algorithm,
                                  base64("not a signature file")}) {
    auto parsed = parse_minisign_signature(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), "the signature is not a minisign signature") << text;
  }
}

}  // namespace
}  // namespace korvane
