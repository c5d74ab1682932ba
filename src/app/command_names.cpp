/*
 * Translates between command names and CommandId by position: the index of a name in the array is
 * the numeric value of its id. Names and enumerators must therefore stay in the same order.
 */
#include "app/command_names.hpp"

#include <array>

namespace korvane {
namespace {

constexpr std::array<std::string_view, kCommandCount> kNames{
    "app_info", "servers_list", "ui_prefs", "ui_set_prefs", "auto_restore_get", "server_secrets", "inputs_list",
    "input_save", "input_rename", "input_delete", "flags_list", "flag_set", "flag_set_includes", "flag_clear",
    "flags_clear_all", "args_parse", "track_event", "report_frontend_error", "diagnostics_log_tail",
    "proxy_token_reveal", "proxy_token_regenerate", "proxy_flows", "proxy_flow_detail", "proxy_clear_flows",
    "server_add", "server_update", "server_delete", "server_test", "server_connect", "server_disconnect",
    "server_catalog", "tool_call", "run_cancel", "resource_read", "prompt_get", "proxy_status", "proxy_start",
    "proxy_stop", "proxy_set_config", "oauth_start", "oauth_poll", "oauth_cancel",
};

// The bounds are those of the names above: app_info has 8 bytes and proxy_token_regenerate has 22.
constexpr std::size_t kShortest = 8;
constexpr std::size_t kLongest = 22;

consteval bool lengths_in_bounds() {
  for (auto name : kNames) {
    if (name.size() < kShortest || name.size() > kLongest) return false;
  }
  return true;
}
// A name outside the bounds stops the build. So does a name too few, since the array's last
// element would then be empty, with length 0.
static_assert(lengths_in_bounds());

}  // namespace

std::optional<CommandId> recognise_command(std::string_view name) {
  if (name.size() < kShortest || name.size() > kLongest) return std::nullopt;
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i].size() == name.size() && kNames[i] == name) return static_cast<CommandId>(i);
  }
  return std::nullopt;
}

// The index is not checked, so the id must be one of the enumerators.
std::string_view command_name(CommandId id) { return kNames[static_cast<std::size_t>(id)]; }

// Relies on the enum's order: ServerAdd is the first command that runs as a task, so a new quick
// command has to be placed before it.
bool is_quick_command(CommandId id) { return id < CommandId::ServerAdd; }

}  // namespace korvane
