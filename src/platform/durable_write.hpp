#pragma once
// Writing files so that a crash or power loss leaves either the old content or the new,
// never an empty or partial file. Every file written here is readable by its owner only.
#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace korvane {

// A file's new content, written in full and flushed to disk under a temporary name, waiting to
// replace the file. Writing every file of a change before any of them replaces its own lets a
// change of two files fail on a full disk with neither touched. Until `commit` succeeds the
// temporary file is removed on every path, so a failed write never keeps the room it took.
class StagedFile {
 public:
  // Writes `content` to `temp` (created or truncated, mode 0600) and flushes it.
  static std::expected<StagedFile, std::error_code> write(std::filesystem::path target, std::filesystem::path temp,
                                                          std::string_view content);

  // Renames the temporary file over the target and flushes the folder. On failure the target
  // keeps its previous content and the temporary file is gone.
  std::expected<void, std::error_code> commit();

  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&& other) noexcept;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile();

 private:
  StagedFile(std::filesystem::path target, std::filesystem::path temp)
      : target_(std::move(target)), temp_(std::move(temp)) {}
  void discard();

  std::filesystem::path target_;
  std::filesystem::path temp_;  // empty once committed or discarded
};

// Stages and commits at once: `target` keeps its previous content on failure, and no temporary
// file remains.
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
