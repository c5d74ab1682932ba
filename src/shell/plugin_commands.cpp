/*
 * Routes a page's plugin command by its exact name, after the capability check, either to the host
 * or to a value read from the configuration. Arguments are checked before the host is called, and
 * every failure comes back as an error text for the page.
 */
#include "shell/plugin_commands.hpp"

namespace korvane {

namespace {

// Fails when args is not an object, or when the key is missing or not a string; an empty string
// passes.
std::expected<std::string, std::string> text_arg(const InvokeMessage& message, const char* key) {
  if (!message.args.is_object()) return std::unexpected("invalid args for command " + message.cmd);
  auto it = message.args.find(key);
  if (it == message.args.end() || !it->is_string())
    return std::unexpected("invalid args `" + std::string(key) + "` for command " + message.cmd);
  return it->get<std::string>();
}

// Success carries no value, so the page gets null; an error text passes through unchanged.
CommandResult done(std::expected<void, std::string> outcome) {
  if (!outcome) return std::unexpected(outcome.error());
  return answer_null();
}

}  // namespace

CommandResult run_plugin_command(const AppConfig& config, PluginHost& host, const InvokeMessage& message) {
  const std::string& cmd = message.cmd;
  if (!capability_allows(config.capability, cmd)) return std::unexpected(command_not_allowed(cmd));

  if (cmd == "plugin:opener|open_url") {
    auto url = text_arg(message, "url");
    if (!url) return std::unexpected(url.error());
    // A second check, on the argument: being allowed the command does not allow every url.
    if (!opener_allows_url(config.capability, *url)) return std::unexpected("Not allowed to open url " + *url);
    return done(host.open_url(*url));
  }
  if (cmd == "plugin:opener|reveal_item_in_dir") {
    auto path = text_arg(message, "path");
    if (!path) return std::unexpected(path.error());
    return done(host.reveal_item_in_dir(*path));
  }
  if (cmd == "plugin:window-state|save_window_state") return done(host.save_window_state());
  if (cmd == "plugin:window-state|restore_state") return done(host.restore_window_state());
  if (cmd == "plugin:window-state|filename") return answer_text(host.window_state_filename());
  if (cmd == "plugin:process|restart") return done(host.restart());
  if (cmd == "plugin:app|version") return answer_text(config.identity.version);
  if (cmd == "plugin:app|name") return answer_text(config.identity.product_name);
  if (cmd == "plugin:app|identifier") return answer_text(config.identity.identifier);
  if (cmd == "plugin:window|title") return answer_text(config.window.title);
  // Reached by a command the capability allows but no branch handles, such as an allowed
  // "plugin:updater|" one.
  return std::unexpected("Command " + cmd + " not found");
}

// False for an updater command the capability lacks; run_plugin_command then answers it with the
// refusal.
bool answered_by_core(const AppConfig& config, std::string_view cmd) {
  return cmd.starts_with("plugin:updater|") && capability_allows(config.capability, cmd);
}

}  // namespace korvane
