#pragma once
// minisign public keys and signatures (Ed25519), in both of minisign's modes: the signature over
// the file itself ("Ed") and over its BLAKE2b-512 digest ("ED").
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace korvane {

using MinisignKeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
  MinisignKeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;
  MinisignKeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};  // over the signature and the trusted comment
};

// The two-line key file, the base64 of that file (as release settings carry it), or its key line.
std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view text);

// The four-line signature file, or the base64 of that file (as release manifests carry it).
std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view text);

// Succeeds only when the key made the signature over exactly these bytes and the trusted
// comment is the one that was signed.
std::expected<void, std::string> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                                                 std::span<const std::uint8_t> message);

// Upper-case hexadecimal, as minisign prints key ids (least significant byte last).
std::string key_id_text(const MinisignKeyId& id);

}  // namespace korvane
