#pragma once
// Moving an unreadable file out of the way without destroying anything.
#include <expected>
#include <filesystem>
#include <system_error>

namespace korvane {

// Moves `file` to `backup`, or, when something by that name exists already, to the first free
// name of "<backup>.1", "<backup>.2", ... Never replaces an existing entry. Returns where the
// file went.
std::expected<std::filesystem::path, std::error_code> set_aside_file(const std::filesystem::path& file,
                                                                     const std::filesystem::path& backup);

}  // namespace korvane
