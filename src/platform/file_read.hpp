#pragma once
// Reading a whole file, telling "not there" apart from every other failure.
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace korvane {

std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path);

// The file, or a folder on its path, does not exist.
bool is_not_found(const std::error_code& error);

}  // namespace korvane
