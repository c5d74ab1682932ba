#pragma once
// Splits a command line into words the way a POSIX shell quotes them, expanding nothing.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// Fails only with "missing closing quote".
std::expected<std::vector<std::string>, std::string> split_command_line(std::string_view input);

}  // namespace korvane
