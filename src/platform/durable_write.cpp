/*
 * Writes files so that a reader or a crash meets the old content or the complete new content, not
 * a part of it. Content goes to a temporary file and is flushed before it gets the target's name;
 * the folder is flushed after that. StagedFile splits this into write and commit and replaces the
 * target by rename, while create_file_durably uses a hard link, which refuses a name already
 * taken. A temporary file that does not reach its target is unlinked on the failure paths.
 */
#include "platform/durable_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <utility>

#include "platform/os_error.hpp"

namespace korvane {
namespace {

constexpr mode_t kOwnerOnly = 0600;

std::filesystem::path folder_of(const std::filesystem::path& file) {
  auto parent = file.parent_path();
  return parent.empty() ? std::filesystem::path(".") : parent;
}

// One write may take only part of the content, so the loop goes on with the rest; a signal that
// interrupts it just means another try.
std::expected<void, std::error_code> write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error());
    }
    // Treated as an error, because retrying a write that makes no progress could loop forever.
    if (n == 0) return std::unexpected(std::make_error_code(std::errc::io_error));
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Writes, flushes and closes `fd`; closes it on every path.
std::expected<void, std::error_code> finish_file(int fd, std::string_view content) {
  auto written = write_all(fd, content);
  // Must come before the caller's rename or link: otherwise the new name could reach the disk
  // ahead of the content.
  if (written && ::fsync(fd) != 0) written = std::unexpected(last_os_error());
  // close may report a late write error, which counts only if nothing failed earlier; the first
  // error is the one returned.
  if (::close(fd) != 0 && written) written = std::unexpected(last_os_error());
  return written;
}

// The process id and a random number keep concurrent creators, in this process or another, from
// picking the same temporary name.
std::string private_suffix() {
  std::random_device random;
  std::uniform_int_distribution<unsigned long long> digits;
  return "." + std::to_string(::getpid()) + "-" + std::to_string(digits(random)) + ".tmp";
}

}  // namespace

// Flushing a file does not flush its entry in the folder, so a created or renamed name needs this
// to survive a crash.
std::expected<void, std::error_code> sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_os_error());
  std::expected<void, std::error_code> result;
  if (::fsync(fd) != 0) result = std::unexpected(last_os_error());
  ::close(fd);
  return result;
}

// The temporary path must be on the target's filesystem, since rename cannot cross filesystems.
// The target itself is untouched until commit.
std::expected<StagedFile, std::error_code> StagedFile::write(std::filesystem::path target, std::filesystem::path temp,
                                                             std::string_view content) {
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kOwnerOnly);
  if (fd < 0) return std::unexpected(last_os_error());
  // From here on the temporary file is ours: the staged file removes it unless it is committed.
  StagedFile staged(std::move(target), std::move(temp));
  // A temporary file left by an older version may carry wider permissions.
  if (::fchmod(fd, kOwnerOnly) != 0) {
    // Taken before close, which may overwrite errno.
    const auto error = last_os_error();
    ::close(fd);
    return std::unexpected(error);
  }
  if (auto finished = finish_file(fd, content); !finished) return std::unexpected(finished.error());
  return staged;
}

std::expected<void, std::error_code> StagedFile::commit() {
  // Replaces an existing target in one step.
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    const auto error = last_os_error();
    discard();
    return std::unexpected(error);
  }
  // The temporary name no longer exists; clearing it keeps the destructor from unlinking whatever
  // may later be created under it.
  temp_.clear();
  // The new content is in place once the rename returns; a failed folder flush only weakens
  // durability, and reporting it would make the caller undo a change the file already holds.
  (void)sync_folder(folder_of(target_));
  return {};
}

// A moved-from path has no guaranteed content, so exchange empties it explicitly. Otherwise the
// destructor of the moved-from object could delete the file its new owner still has to commit.
StagedFile::StagedFile(StagedFile&& other) noexcept
    : target_(std::move(other.target_)), temp_(std::exchange(other.temp_, {})) {}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
  if (this != &other) {
    // The file staged here so far is given up before the other one is taken over.
    discard();
    target_ = std::move(other.target_);
    temp_ = std::exchange(other.temp_, {});
  }
  return *this;
}

StagedFile::~StagedFile() { discard(); }

// An empty temp_ means there is nothing to remove: committed, moved away or already discarded.
void StagedFile::discard() {
  if (temp_.empty()) return;
  ::unlink(temp_.c_str());
  temp_.clear();
}

std::expected<void, std::error_code> replace_file_durably(const std::filesystem::path& target,
                                                          const std::filesystem::path& temp,
                                                          std::string_view content) {
  auto staged = StagedFile::write(target, temp, content);
  if (!staged) return std::unexpected(staged.error());
  return staged->commit();
}

std::expected<CreateOutcome, std::error_code> create_file_durably(const std::filesystem::path& target,
                                                                  std::string_view content) {
  const std::filesystem::path temp = target.string() + private_suffix();
  // O_EXCL makes the open fail if the name exists, so this call writes only to a file it created
  // itself.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kOwnerOnly);
  if (fd < 0) return std::unexpected(last_os_error());
  if (auto finished = finish_file(fd, content); !finished) {
    ::unlink(temp.c_str());
    return std::unexpected(finished.error());
  }
  // link() fails when anything, even a dangling symbolic link, already has the name.
  const int linked = ::link(temp.c_str(), target.c_str());
  // Saved before unlink can change errno. The unlink runs in both cases: after a successful link
  // the content lives on under the target's name.
  const auto link_error = last_os_error();
  ::unlink(temp.c_str());
  if (linked != 0) {
    // Losing to an existing file is an ordinary outcome, not an error, and that file keeps its
    // content.
    if (link_error == std::errc::file_exists) return CreateOutcome::AlreadyExists;
    return std::unexpected(link_error);
  }
  (void)sync_folder(folder_of(target));
  return CreateOutcome::Created;
}

}  // namespace korvane
