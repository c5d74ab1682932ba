/*
 * Finds embedded files by request path and prepares what is needed to serve them. find_asset gives
 * the entry and decompress_asset its bytes, while mime_type_for and page_hashes work from the path
 * alone and so answer even for a path with no entry. Nothing is cached: each call to
 * decompress_asset unpacks the file afresh.
 */
#include "config/asset_table.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include <brotli/decode.h>

namespace korvane {

const EmbeddedAsset* find_asset(const AssetTable& table, std::string_view path) {
  // The binary search needs the table sorted by path in byte order; otherwise entries that are
  // present can go unfound.
  auto it = std::lower_bound(table.assets.begin(), table.assets.end(), path,
                             [](const EmbeddedAsset& asset, std::string_view key) { return asset.path < key; });
  // The search stops at the first path not less than the key, so with only "/b.js" in the table a
  // lookup of "/a.js" lands on it and must be turned down here.
  if (it == table.assets.end() || it->path != path) return nullptr;
  return &*it;
}

std::expected<std::string, std::string> decompress_asset(const EmbeddedAsset& asset) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::unexpected("brotli: out of memory");
  std::string out;
  std::size_t available_in = asset.compressed.size();
  const std::uint8_t* next_in = asset.compressed.data();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  std::array<std::uint8_t, 64 * 1024> chunk{};
  // All input is handed over at the start, so a decoder asking for more means a truncated stream:
  // the loop ends and the check for success below rejects it, dropping the partial output.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t available_out = chunk.size();
    std::uint8_t* next_out = chunk.data();
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS)
    return std::unexpected("brotli: corrupt asset " + std::string(asset.path));
  return out;
}

std::vector<std::string_view> page_hashes(const AssetTable& table, std::string_view path) {
  std::vector<std::string_view> hashes(table.global_script_hashes.begin(), table.global_script_hashes.end());
  for (const auto& page : table.page_script_hashes)
    if (page.page == path) hashes.insert(hashes.end(), page.hashes.begin(), page.hashes.end());
  return hashes;
}

std::string_view mime_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kTypes{{
      {".html", "text/html"}, {".js", "text/javascript"}, {".mjs", "text/javascript"}, {".css", "text/css"},
      {".json", "application/json"}, {".svg", "image/svg+xml"}, {".png", "image/png"}, {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"}, {".gif", "image/gif"}, {".webp", "image/webp"}, {".ico", "image/x-icon"},
      {".woff2", "font/woff2"}, {".woff", "font/woff"}, {".ttf", "font/ttf"}, {".txt", "text/plain"},
  }};
  const auto dot = path.rfind('.');
  const auto slash = path.rfind('/');
  // A dot before the last slash belongs to a directory: "/v1.2/readme" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  const auto extension = path.substr(dot);
  for (auto [suffix, type] : kTypes)
    if (suffix.size() == extension.size() &&
        std::equal(suffix.begin(), suffix.end(), extension.begin(),
                   [](char a, char b) { return a == static_cast<char>(std::tolower(static_cast<unsigned char>(b))); }))
      return type;
  return "application/octet-stream";
}

}  // namespace korvane
