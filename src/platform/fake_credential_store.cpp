/*
 * Hands out entries that keep no secrets of their own: an entry holds a reference to the store
 * plus a service and user pair, and reads or writes the store's public map under that pair. The
 * failure switches are looked at on each call, so a test can set one after an entry was opened. An
 * entry must not outlive its store.
 */
#include "platform/fake_credential_store.hpp"

namespace korvane {
namespace {

class FakeEntry final : public CredentialEntry {
 public:
  FakeEntry(FakeCredentialStore& store, std::pair<std::string, std::string> key)
      : store_(store), key_(std::move(key)) {}

  std::expected<std::string, CredentialError> get_secret() override {
    if (store_.read_error) return std::unexpected(CredentialError{CredentialError::Kind::Other, *store_.read_error});
    auto found = store_.secrets.find(key_);
    if (found == store_.secrets.end()) {
      return std::unexpected(CredentialError{CredentialError::Kind::NoEntry, "No matching entry found"});
    }
    return found->second;
  }

  std::expected<void, std::string> set_secret(std::string_view secret) override {
    if (store_.write_error) return std::unexpected(*store_.write_error);
    store_.secrets[key_] = std::string(secret);
    // Only writes that reached the map count: a call refused through write_error has already
    // returned, while storing the same text twice adds two.
    ++store_.writes;
    return {};
  }

 private:
  FakeCredentialStore& store_;
  std::pair<std::string, std::string> key_;
};

}  // namespace

std::expected<std::unique_ptr<CredentialEntry>, std::string> FakeCredentialStore::open_entry(std::string_view service,
                                                                                             std::string_view user) {
  if (open_error) return std::unexpected(*open_error);
  return std::make_unique<FakeEntry>(*this, std::pair{std::string(service), std::string(user)});
}

}  // namespace korvane
