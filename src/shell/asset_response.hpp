#pragma once
// What the "korvane" scheme answers for one request path, without the webview.
#include <string>
#include <string_view>

#include "config/app_config.hpp"

namespace korvane {

inline constexpr std::string_view kAssetScheme = "korvane";
inline constexpr std::string_view kPageOrigin = "korvane://localhost";

struct AssetResponse {
  int status = 200;
  std::string mime_type;
  std::string body;
  std::string content_policy;  // the Content-Security-Policy header
};

// "/" is the window's page; every other path is looked up exactly. Unknown paths answer 404.
AssetResponse serve_asset(const AppConfig& config, std::string_view path);

}  // namespace korvane
