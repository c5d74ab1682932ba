#pragma once
// The whole persisted state of the application, and the build's identity.
#include <string>
#include <string_view>
#include <vector>

#include "records/flag.hpp"
#include "records/proxy_config.hpp"
#include "records/saved_input.hpp"
#include "records/server_config.hpp"
#include "records/ui_prefs.hpp"

namespace korvane {

struct AutoRestoreConfig {
  std::vector<std::string> auto_connect_servers;
  bool auto_start_proxy = false;

  bool operator==(const AutoRestoreConfig&) const = default;
};

struct AppData {
  std::vector<ServerConfig> servers;
  UiPrefs ui;
  std::vector<SavedInput> saved_inputs;
  std::vector<Flag> flags;
  ProxyConfig proxy;
  AutoRestoreConfig auto_restore;

  bool operator==(const AppData&) const = default;
};

struct AppInfo {
  std::string name;
  std::string version;
  std::string platform;
  std::string arch;
};

ReadResult<AutoRestoreConfig> read_auto_restore_config(const OrderedJson& v, JsonSource source);
ReadStatus read_json(const OrderedJson& v, JsonSource source, AutoRestoreConfig& out);
OrderedJson write_auto_restore_config(const AutoRestoreConfig& config);

ReadResult<AppData> read_app_data(const OrderedJson& v, JsonSource source);
// The state file's whole text.
ReadResult<AppData> read_app_data_text(std::string_view text);
OrderedJson write_app_data(const AppData& data);

// The running build: "MCP Korvane", the product version, its operating system and processor.
AppInfo current_app_info();
std::string write_app_info(const AppInfo& info);

}  // namespace korvane
