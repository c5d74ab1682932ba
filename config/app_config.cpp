#include "config/app_config.hpp"

#include "records/product.hpp"

// The build supplies the release manifest's address and the key that signs released packages
// (cmake -DKORVANE_UPDATE_ENDPOINT=... -DKORVANE_UPDATE_PUBKEY=...); the key is never in the source.
#ifndef KORVANE_UPDATE_ENDPOINT
#error "KORVANE_UPDATE_ENDPOINT must be defined by the build"
#endif
#ifndef KORVANE_UPDATE_PUBKEY
#error "KORVANE_UPDATE_PUBKEY must be defined by the build"
#endif

namespace korvane {

namespace {

constexpr std::string_view kUpdateEndpoint = KORVANE_UPDATE_ENDPOINT;
// The base64 of the two-line minisign public-key file; empty leaves the updater refusing to run.
constexpr std::string_view kUpdatePublicKey = KORVANE_UPDATE_PUBKEY;
static_assert(kUpdateEndpoint.empty() || kUpdateEndpoint.starts_with("https://"),
              "the update manifest must be fetched over https");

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
  std::vector<std::string> endpoints;
  if (!kUpdateEndpoint.empty()) endpoints.emplace_back(kUpdateEndpoint);
  return {std::move(endpoints), std::string(kUpdatePublicKey), "passive"};
}

}  // namespace

AppConfig build_app_config(const AssetTable& assets) {
  return {identity(), main_window(), default_content_policy(), main_window_capability(), updater(), &assets};
}

}  // namespace korvane
