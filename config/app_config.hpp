#pragma once
// Everything the window shell needs to open the application, built into the program. Nothing
// here is read from a file and nothing changes after start-up.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/asset_table.hpp"
#include "config/capability.hpp"
#include "config/content_policy.hpp"

namespace korvane {

struct AppIdentity {
  std::string product_name;
  std::string executable_name;
  std::string version;
  std::string identifier;
  std::string authors;
  std::string description;
  std::vector<std::string> installer_icons;
};

struct WindowConfig {
  std::string label;
  std::string page;  // path inside the embedded assets
  std::string title;
  int width = 0, height = 0;          // inner size, logical pixels
  int min_width = 0, min_height = 0;  // no maximum
  bool centred = true;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool decorations = true, shadow = true;
  bool visible = true, focused = true, focusable = true;
  bool file_drop = true;
  bool fullscreen = false, maximized = false, transparent = false, always_on_top = false;
  bool zoom_hotkeys = false, incognito = false;
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 of a minisign public-key file
  std::string windows_install_mode;
};

struct AppConfig {
  AppIdentity identity;
  WindowConfig window;
  ContentPolicy policy;
  Capability capability;
  UpdaterSettings updater;
  const AssetTable* assets = nullptr;
};

// The one configuration of the program, with the assets compiled into it.
AppConfig build_app_config(const AssetTable& assets);

// The name of the window-state file in the data folder.
inline constexpr std::string_view kWindowStateFile = ".window-state.json";

}  // namespace korvane
