#pragma once
// The update service's release manifest: the latest version, its notes and date, and one
// package per platform with the package's address and its minisign signature.
//   {"version": "1.0.3", "notes": "...", "pub_date": "2026-01-01T00:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<base64 .minisig>"}}}
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "updater/semver.hpp"

namespace korvane {

struct ReleasePackage {
  std::string url;
  std::string signature;
};

struct ReleaseManifest {
  std::string version;  // as the manifest writes it
  SemanticVersion parsed_version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::map<std::string, ReleasePackage> platforms;
};

std::expected<ReleaseManifest, std::string> parse_release_manifest(std::string_view json_text);

// This build's platform key in the manifest: "linux-x86_64", "linux-aarch64", ...
std::string_view current_platform_key();

}  // namespace korvane
