#pragma once
// The data folder and the key file in it belong to the user alone, however they came to be open
// to others (restored from a backup, copied by hand).
#include <filesystem>

#include "platform/owner_only_mode.hpp"

namespace korvane {

// Takes the group and other permissions away from the data folder and from "master.key" in it,
// with a warning in the log for each one changed. A failure is logged and the start goes on:
// the files were used that way before and still work.
void keep_data_files_private(const std::filesystem::path& data_dir, ChangeMode change = ::chmod);

}  // namespace korvane
