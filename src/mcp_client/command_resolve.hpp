#pragma once
// Which program a configured command starts, and how a missing one is worded.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace korvane {

// True when the path names a regular file we may execute.
using ExecutableProbe = std::function<bool(const std::string& path)>;

// The program to start for `command`:
// - a command holding a '/' is a path and comes back unchanged;
// - any other name is looked up in the directories of `search_path` when given, else of
//   `inherited_path` (both ':'-separated), in order; empty and relative entries are skipped, so
//   the current folder is never searched; the first executable file wins;
// - a name found nowhere comes back unchanged (the caller reports it as not found and never
//   hands a bare name to the system, which would look in the current folder).
std::string resolve_command_in(std::string_view command, std::optional<std::string_view> search_path,
                               std::string_view inherited_path, const ExecutableProbe& is_executable);

// The same against the program's own PATH and the file system.
std::string resolve_command(std::string_view command, std::optional<std::string_view> search_path);

bool is_executable_file(const std::string& path);

// "Command \"{}\" was not found. Make sure it's installed and available on your PATH.", with an
// install hint in parentheses for the well-known launchers.
std::string command_not_found_message(std::string_view command);

}  // namespace korvane
