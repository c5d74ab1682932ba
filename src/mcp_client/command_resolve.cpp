/*
 * Finds the program behind a bare command name and words the message for one that is missing.
 * resolve_command_in walks the directory list and leaves the file check to the probe it is given;
 * resolve_command supplies the real PATH and is_executable_file. The message side works
 * separately: it normalises the command and looks it up in a table of install hints.
 */
#include "mcp_client/command_resolve.hpp"

#include <array>
#include <cstdlib>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace korvane {
namespace {

struct InstallHint {
  // Rows with fewer than five names leave the remaining keys empty, and the lookup has to pass
  // over those.
  std::array<std::string_view, 5> keys;
  std::string_view hint;
};

// Keys must be lower case, since the command is lowered before it is compared.
constexpr std::array<InstallHint, 5> kInstallHints{{
    {{"uv", "uvx"}, "uvx comes with uv \u2014 install it from https://docs.astral.sh/uv/"},
    {{"npx", "npm", "node"}, "npx, npm and node come with Node.js \u2014 install it from https://nodejs.org/"},
    {{"pip", "pip3", "pipx", "python", "python3"}, "install Python from https://www.python.org/"},
    {{"bun", "bunx"}, "install Bun from https://bun.sh/"},
    {{"deno"}, "install Deno from https://deno.com/"},
}};

// The byte length of a Unicode white-space character at the start of `text`, or 0.
std::size_t white_space_length(std::string_view text) {
  if (text.empty()) return 0;
  const auto c = static_cast<unsigned char>(text[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  // In UTF-8 the first two take two bytes and the others three; trailing_white_space_length relies
  // on three being the longest.
  static constexpr std::array<std::string_view, 19> kWide{
      "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
      "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};
  for (auto wide : kWide) {
    if (text.starts_with(wide)) return wide.size();
  }
  return 0;
}

// Tries suffixes of one to three bytes and accepts one only if a single white-space character
// fills it. For "x" followed by U+00A0 (C2 A0), the lone A0 does not match but the two bytes do,
// so the result is 2.
std::size_t trailing_white_space_length(std::string_view text) {
  for (std::size_t len = 1; len <= 3 && len <= text.size(); ++len) {
    auto tail = text.substr(text.size() - len);
    if (white_space_length(tail) == len) return len;
  }
  return 0;
}

std::string_view trim_unicode(std::string_view text) {
  while (auto n = white_space_length(text)) text.remove_prefix(n);
  while (auto n = trailing_white_space_length(text)) text.remove_suffix(n);
  return text;
}

}  // namespace

std::string resolve_command_in(std::string_view command, std::optional<std::string_view> search_path,
                               std::string_view inherited_path, const ExecutableProbe& is_executable) {
  if (command.empty() || command.find('/') != std::string_view::npos) return std::string(command);
  // A given search path replaces the inherited one; the two are never combined.
  std::string_view dirs = search_path ? *search_path : inherited_path;
  // With "/usr/bin:bin:/opt/" and "uv" this probes /usr/bin/uv, passes over "bin", then probes
  // /opt/uv without doubling the slash. The last entry has no colon after it, so substr takes the
  // rest and the loop ends.
  while (true) {
    const auto colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate(dir);
      if (candidate.back() != '/') candidate += '/';
      candidate += command;
      if (is_executable(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return std::string(command);
}

bool is_executable_file(const std::string& path) {
  struct stat info {};
  // The regular-file test is needed because access with X_OK also succeeds for a directory that
  // may be searched.
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string resolve_command(std::string_view command, std::optional<std::string_view> search_path) {
  const char* inherited = std::getenv("PATH");
  // getenv returns null when PATH is unset, and a string_view must not be built from null.
  return resolve_command_in(command, search_path, inherited ? inherited : "", is_executable_file);
}

std::string command_not_found_message(std::string_view command) {
  std::string message = "Command \"" + std::string(command) +
                        "\" was not found. Make sure it's installed and available on your PATH.";
  // Only the lookup key is trimmed and lowered; the message quotes the command as configured. "
  // NPX " is quoted with its spaces and still gets the npx hint.
  std::string key(trim_unicode(command));
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto& entry : kInstallHints) {
    for (auto candidate : entry.keys) {
      // Without the empty check, a command of nothing but white space would match an unused key of
      // the first row and get the uv hint. The match is on the whole name, so "/usr/bin/npx" gets
      // no hint.
      if (!candidate.empty() && candidate == key) return message + " (" + std::string(entry.hint) + ")";
    }
  }
  return message;
}

}  // namespace korvane
