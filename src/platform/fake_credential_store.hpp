#pragma once
// An in-memory credential store for tests, with switches for each kind of failure.
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "platform/credential_store.hpp"

namespace korvane {

class FakeCredentialStore final : public CredentialStore {
 public:
  std::map<std::pair<std::string, std::string>, std::string> secrets;
  // When set, open_entry fails with this text.
  std::optional<std::string> open_error;
  // When set, reading any entry fails with this text (an error other than no-entry).
  std::optional<std::string> read_error;
  // When set, writing any entry fails with this text.
  std::optional<std::string> write_error;
  int writes = 0;

  std::expected<std::unique_ptr<CredentialEntry>, std::string> open_entry(std::string_view service,
                                                                          std::string_view user) override;
};

}  // namespace korvane
