#include "platform/file_read.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os_error.hpp"

namespace korvane {

std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_os_error());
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

}  // namespace korvane
