#include "updater/abandoned_staged_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/os_error.hpp"
#include "updater/staged_file_claim.hpp"
#include "updater/staged_program.hpp"

namespace korvane {
namespace {

// Opens `file` for its lock, or answers -1 for what is not a staged file of ours: a symbolic link
// (O_NOFOLLOW), a folder (refused for writing), a fifo or device (O_NONBLOCK keeps the open from
// waiting; the type check turns it away), or a file that went meanwhile.
int open_regular_file(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat status {};
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) return fd;
  ::close(fd);
  return -1;
}

}  // namespace

StagedSweep remove_abandoned_staged_files(const std::filesystem::path& program) {
  StagedSweep sweep;
  std::error_code error;
  // The folder where StagedProgram::create writes: that of the real program.
  const auto real = std::filesystem::canonical(program, error);
  if (error) return sweep;
  const std::string prefix = staged_name_prefix(real);
  std::filesystem::directory_iterator entries(real.parent_path(), error);
  for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    const std::filesystem::path& file = entries->path();
    const std::string name = file.filename().string();
    if (!name.starts_with(prefix) || name.size() == prefix.size()) continue;
    const int fd = open_regular_file(file);
    if (fd < 0) continue;
    // The lock is kept until the name is gone, so that a writer that made the file just now finds
    // it taken or removed, and makes another.
    if (claim_staged_file(fd, file) == StagedClaim::Taken) {
      if (::unlink(file.c_str()) == 0) {
        sweep.removed.push_back(file);
      } else {
        sweep.failures.push_back("cannot remove " + file.string() + ": " + os_error_text(last_os_error()));
      }
    }
    ::close(fd);
  }
  if (error) sweep.failures.push_back("cannot list " + real.parent_path().string() + ": " + os_error_text(error));
  return sweep;
}

}  // namespace korvane
