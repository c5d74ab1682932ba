#pragma once
// The credential store of a Linux desktop session: the Secret Service, through libsecret.
#include "platform/credential_store.hpp"

namespace korvane {

class LibsecretCredentialStore final : public CredentialStore {
 public:
  // Fails at once, without starting a bus or showing a prompt, when no session bus is
  // configured or no Secret Service owns its name on the bus.
  std::expected<std::unique_ptr<CredentialEntry>, std::string> open_entry(std::string_view service,
                                                                          std::string_view user) override;
};

}  // namespace korvane
