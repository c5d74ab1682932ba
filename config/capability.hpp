#pragma once
// Which of the shell's own and its plugins' commands the page may call. The application's
// commands need no entry; every "plugin:" command not granted here is refused.
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

struct Capability {
  std::string identifier;
  std::string window;                // the window label it applies to
  std::set<std::string> commands;    // "plugin:<plugin>|<command>"
  std::vector<std::string> opener_url_scopes;  // glob patterns, '*' matches anything
};

Capability main_window_capability();

inline constexpr std::string_view kPluginPrefix = "plugin:";

bool is_plugin_command(std::string_view command);
// Application commands are always allowed; plugin commands only when granted.
bool capability_allows(const Capability& capability, std::string_view command);
// The refusal the page receives for a command outside the capability.
std::string command_not_allowed(std::string_view command);

// Whether the opener may hand `url` to the system: one scope pattern matches it, the scheme
// compared without regard to case.
bool opener_allows_url(const Capability& capability, std::string_view url);
bool glob_matches(std::string_view pattern, std::string_view text);

}  // namespace korvane
