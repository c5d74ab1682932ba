#include "config/app_config.hpp"

#include "records/product.hpp"

namespace korvane {

namespace {

AppIdentity identity() {
  return {std::string(kProductName),
          "MCP-Korvane",
          std::string(kProductVersion),
          std::string(kAppIdentifier),
          "Velmora",
          "MCP Korvane \u2014 inspect and exercise MCP servers",
          {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"}};
}

WindowConfig main_window() {
  WindowConfig window;
  window.label = "main";
  window.page = "/index.html";
  window.title = std::string(kProductName);
  window.width = 1280;
  window.height = 800;
  window.min_width = 980;
  window.min_height = 640;
  return window;
}

UpdaterSettings updater() {
  // The key that signs released packages (minisign, Ed25519), as the base64 of its two-line file.
  return {{"https://updates.rovuverazo.app/korvane/latest.json"},
          "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDRDNkQ4QjNFMkYxQTlENUIKUldSYm5Sb3ZQb3R0VEZ"
          "oUjJxV2pYb3ZjSjc0aXJ5VHF1dDlWR2h1U3B4Z3d2cTFnMWFKb0x0bkQK",
          "passive"};
}

}  // namespace

AppConfig build_app_config(const AssetTable& assets) {
  return {identity(), main_window(), default_content_policy(), main_window_capability(), updater(), &assets};
}

}  // namespace korvane
