#pragma once
// Writing files so that a crash or power loss leaves either the old content or the new,
// never an empty or partial file. Every file written here is readable by its owner only.
#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace korvane {

// Writes `content` to `temp` (created or truncated, mode 0600), flushes it to disk, renames
// it over `target` and flushes the folder. On failure `target` keeps its previous content;
// a partly written `temp` may remain.
std::expected<void, std::error_code> replace_file_durably(const std::filesystem::path& target,
                                                          const std::filesystem::path& temp,
                                                          std::string_view content);

enum class CreateOutcome { Created, AlreadyExists };

// Creates `target` with `content` only when nothing by that name exists, including a dangling
// symbolic link. The content is written and flushed under a private temporary name first and
// then linked into place, so a concurrent reader never sees the file half written.
std::expected<CreateOutcome, std::error_code> create_file_durably(const std::filesystem::path& target,
                                                                  std::string_view content);

// Flushes a folder's entries (a rename or a new name in it) to disk.
std::expected<void, std::error_code> sync_folder(const std::filesystem::path& folder);

}  // namespace korvane
