/*
 * Parses minisign keys and signatures from text and verifies a message against them. Both parsers
 * use file_text to accept either the plain file or its base64, split it into lines and cut the
 * decoded bytes into fixed fields. verify_minisign then compares key ids, checks the signature
 * over the message or its digest, and last checks the global signature that covers the trusted
 * comment.
 */
#include "updater/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "secrets/base64_text.hpp"

namespace korvane {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

std::string_view trim(std::string_view text) {
  while (!text.empty() && std::string_view(" \t\r\n").find(text.front()) != std::string_view::npos)
    text.remove_prefix(1);
  while (!text.empty() && std::string_view(" \t\r\n").find(text.back()) != std::string_view::npos)
    text.remove_suffix(1);
  return text;
}

// The lines are views into `text`, which must outlive them. A final line feed adds no empty line,
// but a blank line in the middle is kept and counts towards the callers' exact line totals.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The file text itself, or the file decoded from the base64 it was handed over as.
std::optional<std::string> file_text(std::string_view text) {
  text = trim(text);
  if (text.starts_with(kUntrusted)) return std::string(text);
  auto decoded = decode_base64(text);
  if (!decoded) return std::nullopt;
  std::string file(decoded->begin(), decoded->end());
  // Base64 of something else, such as a bare key line, is not a file; parse_minisign_public_key
  // then takes its input as the key line itself.
  if (!trim(file).starts_with(kUntrusted)) return std::nullopt;
  return file;
}

}  // namespace

std::string key_id_text(const MinisignKeyId& id) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  // Walks the id backwards: one stored as 1F first and A0 last prints as "A0...1F".
  for (auto it = id.rbegin(); it != id.rend(); ++it) {
    text += kDigits[*it >> 4];
    text += kDigits[*it & 15];
  }
  return text;
}

std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view text) {
  const auto invalid = std::unexpected(std::string("the public key is not a minisign public key"));
  std::string key_line(trim(text));
  if (key_line.empty()) return std::unexpected(std::string("no public key is set"));
  if (auto file = file_text(text)) {
    auto lines = lines_of(trim(*file));
    if (lines.size() != 2) return invalid;
    // Copied into key_line because the views in `lines` end with `file` at the close of this
    // block.
    key_line = lines[1];
  }
  auto bytes = decode_base64(trim(key_line));
  // The 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key.
  if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') return invalid;
  MinisignPublicKey key;
  std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
  std::copy_n(bytes->begin() + 10, 32, key.key.begin());
  return key;
}

std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view text) {
  const auto invalid = std::unexpected(std::string("the signature is not a minisign signature"));
  auto file = file_text(text);
  if (!file) return invalid;
  auto lines = lines_of(trim(*file));
  // The comment line is not trimmed like the base64 lines, because its exact text is part of what
  // the global signature covers.
  if (lines.size() != 4 || !lines[2].starts_with(kTrusted)) return invalid;
  auto bytes = decode_base64(trim(lines[1]));
  auto global = decode_base64(trim(lines[3]));
  // The 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature; the global
  // signature is 64 bytes with no header.
  if (!bytes || bytes->size() != 74 || !global || global->size() != 64) return invalid;
  MinisignSignature signature;
  if ((*bytes)[0] != 'E') return invalid;
  // The second letter tells what was signed: 'D' the digest, 'd' the message itself.
  if ((*bytes)[1] == 'D')
    signature.prehashed = true;
  else if ((*bytes)[1] != 'd')
    return invalid;
  std::copy_n(bytes->begin() + 2, 8, signature.key_id.begin());
  std::copy_n(bytes->begin() + 10, 64, signature.signature.begin());
  signature.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::copy_n(global->begin(), 64, signature.global_signature.begin());
  return signature;
}

std::expected<void, std::string> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                                                 std::span<const std::uint8_t> message) {
  // Repeated calls are fine: sodium_init returns 1 when it has already run, and only a negative
  // result is a failure.
  if (sodium_init() < 0) return std::unexpected(std::string("the signature check could not start"));
  // Comparing ids first lets the error name both keys instead of reporting a plain mismatch.
  if (signature.key_id != key.key_id)
    return std::unexpected("the signature was made with another key (key id " + key_id_text(signature.key_id) +
                           ", expected " + key_id_text(key.key_id) + ")");
  std::array<std::uint8_t, crypto_generichash_blake2b_BYTES_MAX> digest{};
  // Only a view, so `digest` is declared outside the branch to stay alive until the check below.
  std::span<const std::uint8_t> signed_bytes = message;
  if (signature.prehashed) {
    crypto_generichash_blake2b(digest.data(), digest.size(), message.data(), message.size(), nullptr, 0);
    signed_bytes = digest;
  }
  if (crypto_sign_verify_detached(signature.signature.data(), signed_bytes.data(), signed_bytes.size(),
                                  key.key.data()) != 0)
    return std::unexpected(std::string("the signature does not match the file"));
  // The trusted comment is signed together with the signature, so it cannot be swapped.
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  // The order matters: the signature's 64 bytes come first, then the comment without its "trusted
  // comment: " prefix.
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                  key.key.data()) != 0)
    return std::unexpected(std::string("the signature's trusted comment does not match"));
  return {};
}

}  // namespace korvane
