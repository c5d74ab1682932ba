/*
 * Holds the default content policy and joins a policy with a page's script hashes into header
 * text, in the map's alphabetical order of directives.
 */
#include "config/content_policy.hpp"

namespace korvane {

ContentPolicy default_content_policy() {
  return {
      {"connect-src", "'self' ipc: " + std::string(kCommandOrigin)},
      {"default-src", "'self'"},
      {"font-src", "'self' data:"},
      {"frame-src", "'self'"},
      {"img-src", "'self' data: blob:"},
      {"media-src", "'self' data: blob:"},
      {"script-src", "'self'"},
      {"style-src", "'self' 'unsafe-inline'"},
  };
}

std::string served_content_policy(const ContentPolicy& policy, std::span<const std::string_view> script_hashes) {
  std::string text;
  for (const auto& [directive, sources] : policy) {
    if (!text.empty()) text += "; ";
    text += directive + " " + sources;
    // Hashes are added only to an existing script-src entry, giving "script-src 'self'
    // 'sha256-...'"; a policy without that directive drops them.
    if (directive == "script-src")
      for (auto hash : script_hashes) text += " " + std::string(hash);
  }
  return text;
}

}  // namespace korvane
