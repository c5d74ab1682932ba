#pragma once
// The shell's own commands and its plugins' commands, checked against the window's capability.
// What touches the window or the system goes through PluginHost, so the routing is testable.
#include <expected>
#include <string>
#include <string_view>

#include "window_api/command_result.hpp"
#include "config/app_config.hpp"
#include "shell/bridge_message.hpp"

namespace korvane {

class PluginHost {
 public:
  virtual ~PluginHost() = default;
  virtual std::expected<void, std::string> open_url(std::string_view url) = 0;
  virtual std::expected<void, std::string> reveal_item_in_dir(std::string_view path) = 0;
  virtual std::expected<void, std::string> save_window_state() = 0;
  virtual std::expected<void, std::string> restore_window_state() = 0;
  virtual std::string window_state_filename() const = 0;
  // Replaces the running program with a fresh start of itself; returns only on failure.
  virtual std::expected<void, std::string> restart() = 0;
};

// Answers a "plugin:" command; one outside the capability is refused before anything runs.
CommandResult run_plugin_command(const AppConfig& config, PluginHost& host, const InvokeMessage& message);

// The updater's commands, once the capability allows them, are answered by the core on the async
// runtime (they download), through the same handler as the application's commands.
bool answered_by_core(const AppConfig& config, std::string_view cmd);

}  // namespace korvane
