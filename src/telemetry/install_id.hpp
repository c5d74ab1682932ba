#pragma once
// The anonymous installation id kept in "install_id" in the application data directory.
#include <filesystem>
#include <string>

namespace korvane {

// The stored id, trimmed; when it is absent, unreadable, not UTF-8 or blank, a new one that is
// written (directly, failures ignored: the next start then makes another). Never fails.
std::string load_install_id(const std::filesystem::path& data_dir);

// A random UUID version 4, hyphenated, lower case.
std::string new_uuid_v4();

}  // namespace korvane
