/*
 * Answers a request path from the embedded assets; failures are ordinary responses that carry the
 * content policy too.
 */
#include "shell/asset_response.hpp"

namespace korvane {

AssetResponse serve_asset(const AppConfig& config, std::string_view path) {
  const std::string_view lookup = path.empty() || path == "/" ? std::string_view(config.window.page) : path;
  const auto hashes = page_hashes(*config.assets, lookup);
  AssetResponse response;
  response.content_policy = served_content_policy(config.policy, hashes);
  const EmbeddedAsset* asset = find_asset(*config.assets, lookup);
  auto body = asset ? decompress_asset(*asset) : std::unexpected(std::string("not found"));
  if (!body) {
    // An unknown path leaves asset null and gives 404; an asset that was found but did not
    // decompress gives 500 with the reason as its body.
    response.status = asset ? 500 : 404;
    response.mime_type = "text/plain";
    response.body = asset ? body.error() : "not found: " + std::string(path);
    return response;
  }
  response.mime_type = std::string(mime_type_for(lookup));
  response.body = std::move(*body);
  return response;
}

}  // namespace korvane
