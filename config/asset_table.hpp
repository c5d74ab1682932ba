#pragma once
// The front end's files, compiled in brotli-compressed, looked up by exact request path.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

struct EmbeddedAsset {
  std::string_view path;  // "/index.html", "/assets/..."
  std::span<const std::uint8_t> compressed;
};

struct PageScriptHashes {
  std::string_view page;
  std::span<const std::string_view> hashes;
};

struct AssetTable {
  std::span<const EmbeddedAsset> assets;                // sorted by path
  std::span<const std::string_view> global_script_hashes;  // "'sha256-<base64>'" of each script
  std::span<const PageScriptHashes> page_script_hashes;    // inline scripts of each page
};

// The front end the build embedded (empty when it was built without one).
const AssetTable& embedded_ui_assets();

const EmbeddedAsset* find_asset(const AssetTable& table, std::string_view path);
std::expected<std::string, std::string> decompress_asset(const EmbeddedAsset& asset);
// The script hash sources the page at `path` is served with: the global ones and its own.
std::vector<std::string_view> page_hashes(const AssetTable& table, std::string_view path);

// By file extension; "application/octet-stream" for anything unknown.
std::string_view mime_type_for(std::string_view path);

}  // namespace korvane
