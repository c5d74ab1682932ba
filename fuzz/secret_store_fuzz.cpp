// The secret store and master key loaders. The input is, in turn: the store's file as it lies on
// disk (mostly refused by the cipher, so quarantined), the plaintext sealed under a fixed test
// key (so it reaches the reader of the decrypted map), the key file, and the text the credential
// store holds for the master key; and base64 text, which only decodes when it is canonical.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzz_input.hpp"
#include "platform/fake_credential_store.hpp"
#include "secrets/base64_text.hpp"
#include "secrets/master_key.hpp"
#include "secrets/secret_bundle.hpp"
#include "secrets/secret_store.hpp"
#include "temp_folder.hpp"

namespace korvane::fuzz {
namespace {

constexpr MasterKey kTestKey = {0x4b, 0x6f, 0x72, 0x76, 0x61, 0x6e, 0x65, 0x20, 0x66, 0x75, 0x7a, 0x7a, 0x20, 0x6b, 0x65, 0x79,
                                0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10};
constexpr std::string_view kService = "com.rovuverazo.app.fuzz";

const TempFolder& folder() {
  static const TempFolder folder("secret-store");
  return folder;
}

SecretMap load_store_file(std::string_view content) {
  const SecretStore store{folder().write("secrets.enc", content), MasterKeys{kTestKey, std::nullopt}};
  auto loaded = load_secret_store(store);
  check(loaded.has_value(), "a store file of ours fails to load");
  return std::move(*loaded);
}

void check_sealed_plaintext(std::string_view plaintext) {
  auto sealed = seal(plaintext, kTestKey);
  check(sealed.has_value(), "the cipher cannot start");
  const SecretMap loaded = load_store_file(*sealed);
  const auto read = read_secret_map_text(plaintext);
  check(loaded == (read ? *read : SecretMap{}), "the store reads its plaintext otherwise than the map reader");
  if (!read) return;
  const auto again = read_secret_map_text(write_secret_map_text(*read));
  check(again && *again == *read, "secrets written out read back as other secrets");
}

void check_master_key(std::string_view text) {
  const auto key_file = folder().write("master.key", text);
  const auto from_file = read_fallback_key(key_file);
  check(!from_file || (*from_file && text.size() == kMasterKeyBytes), "a key file of another size gives a key");

  FakeCredentialStore credentials;
  credentials.secrets[{std::string(kService), std::string(kMasterKeyUser)}] = std::string(text);
  const auto keys = load_master_key(credentials, kService, key_file);
  if (keys) check(decode_base64(text).has_value(), "a stored key that is no base64 gives a key");
}

void check_base64(std::string_view text) {
  const auto bytes = decode_base64(text);
  if (!bytes) return;
  check(encode_base64(bytes->data(), bytes->size()) == text, "decoded base64 encodes to another text");
}

}  // namespace
}  // namespace korvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvane::fuzz;
  const auto text = as_text(data, size);
  folder().clear();
  (void)load_store_file(text);
  folder().clear();
  check_sealed_plaintext(text);
  folder().clear();
  check_master_key(text);
  check_base64(text);
  return 0;
}
