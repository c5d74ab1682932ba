#pragma once
// The operating system's store of user credentials: one secret text per (service, user).
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace korvane {

struct CredentialError {
  enum class Kind { NoEntry, Other };
  Kind kind = Kind::Other;
  std::string message;
};

class CredentialEntry {
 public:
  virtual ~CredentialEntry() = default;
  virtual std::expected<std::string, CredentialError> get_secret() = 0;
  virtual std::expected<void, std::string> set_secret(std::string_view secret) = 0;
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // Fails when the store cannot be used at all (for example when no store service answers).
  virtual std::expected<std::unique_ptr<CredentialEntry>, std::string> open_entry(std::string_view service,
                                                                                  std::string_view user) = 0;
};

// The desktop session's store: the Secret Service over D-Bus.
std::unique_ptr<CredentialStore> make_system_credential_store();

}  // namespace korvane
