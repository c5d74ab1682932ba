/*
 * Writes a new program into a locked temporary file in the installed program's own folder and
 * renames it into place. The expected order is create, append until the content is complete,
 * check_contents, then install; install itself does not ask whether a check was made. The object
 * owns both the descriptor and the file's name, and its destructor deletes the file unless install
 * succeeded or ownership was moved away.
 */
#include "updater/staged_program.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "platform/durable_write.hpp"
#include "platform/os_error.hpp"
#include "updater/staged_file_claim.hpp"

namespace korvane {
namespace {

// Bounds the retries when fresh files keep being lost before they are locked.
constexpr int kCreateAttempts = 8;

}  // namespace

// For a program named "tool" this gives ".tool.update-", to which create adds six random
// characters.
std::string staged_name_prefix(const std::filesystem::path& real_program) {
  return "." + real_program.filename().string() + ".update-";
}

// Staging in the folder of the resolved file keeps both names on one file system, which rename
// needs. Resolving links first also means that a symbolic link to the program survives the update.
std::expected<StagedProgram, std::string> StagedProgram::create(const std::filesystem::path& program) {
  std::error_code error;
  auto real = std::filesystem::canonical(program, error);
  if (error) return std::unexpected("cannot find the installed program " + program.string() + ": " + os_error_text(error));
  // Another instance's start-up sweep may take and remove a new file in the instant before it is
  // locked here; a name lost that way is no longer ours and a fresh one is made.
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    std::string pattern = (real.parent_path() / staged_name_prefix(real)).string() + "XXXXXX";
    // mkostemp replaces the X's inside `pattern`, so from here on it holds the real name, which
    // the claim compares with the descriptor.
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0)
      return std::unexpected("cannot write the update beside " + real.string() + ": " + os_error_text(last_os_error()));
    const StagedClaim claim = claim_staged_file(fd, pattern);
    // Without locks on this file system the file is written unowned: a sweep leaves such files be.
    if (claim == StagedClaim::Taken || claim == StagedClaim::Unavailable)
      return StagedProgram(real, std::filesystem::path(pattern), fd);
    ::close(fd);
  }
  return std::unexpected("cannot write the update beside " + real.string() +
                         ": its staged file was removed by another instance again and again");
}

// Leaves `other` with no descriptor and marked installed, so its destructor neither closes the
// file nor deletes the one now owned here.
StagedProgram::StagedProgram(StagedProgram&& other) noexcept
    : program_(std::move(other.program_)),
      staged_(std::move(other.staged_)),
      fd_(std::exchange(other.fd_, -1)),
      size_(other.size_),
      installed_(std::exchange(other.installed_, true)) {}

StagedProgram::~StagedProgram() {
  if (fd_ >= 0) ::close(fd_);
  if (!installed_) ::unlink(staged_.c_str());
}

// Reads the last system error, so it has to be called straight after the failed call, before
// another call can change that error.
std::string StagedProgram::failure(std::string_view what) const {
  return std::string(what) + " " + staged_.string() + ": " + os_error_text(last_os_error());
}

std::expected<void, std::string> StagedProgram::append(std::string_view bytes) {
  while (!bytes.empty()) {
    // A write may take only part of the bytes: if 6 of 10 are accepted, the loop goes on with the
    // other 4. `size_` grows by what was really written, so it stays right after a failure
    // halfway.
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(failure("cannot write the update to"));
    bytes.remove_prefix(static_cast<std::size_t>(n));
    size_ += static_cast<std::uint64_t>(n);
  }
  return {};
}

std::expected<void, std::string> StagedProgram::check_contents(
    const std::function<std::expected<void, std::string>(std::span<const std::uint8_t>)>& check) const {
  // mmap refuses a length of zero, so an empty file is handed over as an empty span.
  if (size_ == 0) return check({});
  void* mapped = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
  if (mapped == MAP_FAILED) return std::unexpected(failure("cannot read back"));
  // The span is valid only during this call, as the mapping is removed right after it; `check`
  // must not keep it.
  auto outcome = check({static_cast<const std::uint8_t*>(mapped), static_cast<std::size_t>(size_)});
  ::munmap(mapped, size_);
  return outcome;
}

std::expected<void, std::string> StagedProgram::install() {
  struct stat current {};
  if (::stat(program_.c_str(), &current) != 0)
    return std::unexpected("cannot read the installed program " + program_.string() + ": " +
                           os_error_text(last_os_error()));
  // mkostemp creates the file readable and writable by its owner only, so without this the new
  // program could not be run. The mask keeps the permission bits and drops the file type.
  if (::fchmod(fd_, current.st_mode & 07777) != 0) return std::unexpected(failure("cannot set the permissions of"));
  // Must come before the rename: otherwise a power loss could leave the program's name pointing at
  // content that never reached the disk.
  if (::fsync(fd_) != 0) return std::unexpected(failure("cannot flush"));
  if (::rename(staged_.c_str(), program_.c_str()) != 0)
    return std::unexpected("cannot replace " + program_.string() + ": " + os_error_text(last_os_error()));
  // The staged name no longer exists after the rename, so the destructor must not try to delete
  // it.
  installed_ = true;
  // The new name is on disk only once the folder is; the program is already whole either way.
  (void)sync_folder(program_.parent_path());
  return {};
}

}  // namespace korvane
