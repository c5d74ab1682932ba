/*
 * Moves a file by trying the backup name, then numbered ones, until a move that refuses to replace
 * succeeds. Checking that a name is free and claiming it happen in one system call, so another
 * process cannot take the name in between. After a move the folder is handed to sync_folder, whose
 * result does not change the answer.
 */
#include "platform/set_aside.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/durable_write.hpp"
#include "platform/os_error.hpp"

namespace korvane {
namespace {

constexpr int kMaxNumberedBackups = 1000;

// Renames without replacing; on file systems without RENAME_NOREPLACE a hard link and an
// unlink give the same guarantee.
std::error_code move_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  const auto error = last_os_error();
  // Other errors, a taken name among them, go to the caller; only an unsupported rename falls
  // through to the link.
  if (error != std::errc::invalid_argument && error != std::errc::function_not_supported) return error;
  if (::link(from.c_str(), to.c_str()) != 0) return last_os_error();
  if (::unlink(from.c_str()) != 0) return last_os_error();
  return {};
}

}  // namespace

std::expected<std::filesystem::path, std::error_code> set_aside_file(const std::filesystem::path& file,
                                                                     const std::filesystem::path& backup) {
  for (int number = 0; number <= kMaxNumberedBackups; ++number) {
    const std::filesystem::path candidate =
        number == 0 ? backup : std::filesystem::path(backup.string() + "." + std::to_string(number));
    const auto error = move_without_replacing(file, candidate);
    if (!error) {
      // A bare file name has an empty parent, which stands for the current folder.
      auto folder = candidate.parent_path();
      (void)sync_folder(folder.empty() ? std::filesystem::path(".") : folder);
      return candidate;
    }
    if (error != std::errc::file_exists) return std::unexpected(error);
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

}  // namespace korvane
