/*
 * Builds store errors from system error codes and renders them with their kind as prefix.
 */
#include "secrets/secret_store_error.hpp"

#include "platform/os_error.hpp"

namespace korvane {

SecretStoreError SecretStoreError::io(const std::error_code& error) { return {Kind::Io, os_error_text(error)}; }

std::string SecretStoreError::display() const {
  switch (kind) {
    case Kind::Io: return "io: " + text;
    case Kind::Crypto: return "crypto: " + text;
    case Kind::Json: return "json: " + text;
    case Kind::Key: return "key: " + text;
  }
  // Reached only when kind holds none of the four enumerators.
  return text;
}

}  // namespace korvane
