#include "platform/file_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os_error.hpp"

namespace korvane {
namespace {

// Why an open descriptor is not one to read a file from; none for a regular file.
std::error_code not_a_file(int fd) {
  struct stat info{};
  if (::fstat(fd, &info) != 0) return last_os_error();
  if (S_ISREG(info.st_mode)) return {};
  return std::make_error_code(S_ISDIR(info.st_mode) ? std::errc::is_a_directory
                                                    : std::errc::no_such_device_or_address);
}

}  // namespace

std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path) {
  // Non-blocking, so that a FIFO by that name cannot hold the caller until a writer comes.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(last_os_error());
  if (const auto error = not_a_file(fd)) {
    ::close(fd);
    return std::unexpected(error);
  }
  std::string content;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const auto error = last_os_error();
      ::close(fd);
      return std::unexpected(error);
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

bool is_not_found(const std::error_code& error) {
  return error == std::errc::no_such_file_or_directory;
}

ReadFault read_fault(const std::error_code& error) {
  if (is_not_found(error)) return ReadFault::Missing;
  // ENXIO is also what opening a socket gives.
  if (error == std::errc::is_a_directory || error == std::errc::too_many_symbolic_link_levels ||
      error == std::errc::no_such_device_or_address) {
    return ReadFault::Unusable;
  }
  return ReadFault::System;
}

}  // namespace korvane
