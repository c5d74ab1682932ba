#pragma once
// The error of the secret store and of its master key.
#include <string>
#include <system_error>

namespace korvane {

struct SecretStoreError {
  enum class Kind { Io, Crypto, Json, Key };
  Kind kind = Kind::Io;
  std::string text;

  static SecretStoreError io(const std::error_code& error);
  static SecretStoreError key(std::string text) { return {Kind::Key, std::move(text)}; }

  // "io: {}", "crypto: {}", "json: {}" or "key: {}".
  std::string display() const;
};

}  // namespace korvane
