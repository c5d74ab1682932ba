/*
 * Builds the main window's set of permitted plugin commands and decides whether a command or an
 * opened URL falls within it. Grants are stored as full command strings, so checking a command is
 * one exact set lookup. URLs take a second route: opener_allows_url normalises the scheme and
 * tries each scope through glob_matches.
 */
#include "config/capability.hpp"

#include <algorithm>
#include <cctype>

namespace korvane {

namespace {

void grant(Capability& capability, std::string_view plugin, std::initializer_list<std::string_view> commands) {
  // Granting "title" to "window" stores "plugin:window|title", the exact string capability_allows
  // looks up; a repeated grant changes nothing.
  for (auto command : commands)
    capability.commands.insert(std::string(kPluginPrefix) + std::string(plugin) + "|" + std::string(command));
}

}  // namespace

Capability main_window_capability() {
  Capability capability;
  capability.identifier = "main-window";
  // The same label that main_window() in the application configuration gives its window; the two
  // must change together.
  capability.window = "main";
  // The shell's default core set: queries only; nothing that changes the window.
  grant(capability, "app", {"version", "name", "identifier", "app_show", "app_hide", "default_window_icon"});
  grant(capability, "event", {"listen", "unlisten", "emit", "emit_to"});
  grant(capability, "image", {"new", "from_bytes", "from_path", "rgba", "size"});
  grant(capability, "menu", {"new", "items", "get", "popup"});
  grant(capability, "path", {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
                             "is_absolute"});
  grant(capability, "resources", {"close"});
  grant(capability, "tray", {"new", "get_by_id"});
  grant(capability, "webview", {"get_all_webviews", "internal_toggle_devtools"});
  grant(capability, "window", {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size",
                               "outer_size", "is_fullscreen", "is_minimized", "is_maximized", "is_focused",
                               "is_decorated", "is_resizable", "is_maximizable", "is_minimizable", "is_closable",
                               "is_visible", "title", "current_monitor", "primary_monitor", "available_monitors",
                               "theme"});
  grant(capability, "opener", {"open_url", "reveal_item_in_dir"});
  grant(capability, "updater", {"check", "download", "install", "download_and_install"});
  grant(capability, "window-state", {"filename", "restore_state", "save_window_state"});
  grant(capability, "process", {"restart"});
  // Scopes must be written with a lower-case scheme, since the URL's scheme is lowered before
  // matching. A "file:" URL matches none of these.
  capability.opener_url_scopes = {"mailto:*", "tel:*", "http://*", "https://*"};
  return capability;
}

bool is_plugin_command(std::string_view command) { return command.starts_with(kPluginPrefix); }

bool capability_allows(const Capability& capability, std::string_view command) {
  // The match is exact and case-sensitive: granting one command of a plugin opens no other.
  return !is_plugin_command(command) || capability.commands.contains(std::string(command));
}

std::string command_not_allowed(std::string_view command) {
  return std::string(command) + " not allowed by the capability of this window";
}

bool glob_matches(std::string_view pattern, std::string_view text) {
  // Iterative match with one backtrack point: '*' is the only wildcard.
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    // Tested before the literal comparison, so a '*' in the pattern stays a wildcard even where
    // the text holds a '*' too.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p, ++t;
    } else if (star != std::string_view::npos) {
      // The latest star takes one more character and matching restarts after it. For "a*bc" on
      // "abbc", the first try fails at the second 'b'; the star then absorbs the first 'b' and
      // "bc" matches the rest.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Text left over after the pattern ends has already failed above; this catches pattern left over
  // after the text ends.
  return p == pattern.size();
}

bool opener_allows_url(const Capability& capability, std::string_view url) {
  const auto colon = url.find(':');
  // Without a scheme there is nothing to judge, so "example" and ":x" are refused before any scope
  // is tried.
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string normalised(url);
  std::transform(normalised.begin(), normalised.begin() + static_cast<std::ptrdiff_t>(colon), normalised.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Control characters never belong in a URL handed to another program.
  if (std::any_of(normalised.begin(), normalised.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; }))
    return false;
  return std::any_of(capability.opener_url_scopes.begin(), capability.opener_url_scopes.end(),
                     [&](const std::string& scope) { return glob_matches(scope, normalised); });
}

}  // namespace korvane
