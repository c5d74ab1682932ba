#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "support/node_process.hpp"

namespace korvane::testing {

sockaddr_in loopback_address(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

namespace {

// A port the kernel has free now; 0 when it has none.
int unbound_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in address = loopback_address(0);
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

// Long enough for any test to bind what it was told; short enough that ports come back.
constexpr auto kReservationLife = std::chrono::minutes(10);

// Claims `port` for this process by creating its file; a claim older than its life is taken over.
bool reserve(const std::filesystem::path& folder, int port) {
  const std::filesystem::path claim = folder / std::to_string(port);
  const int fd = ::open(claim.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
  if (fd >= 0) {
    ::close(fd);
    return true;
  }
  std::error_code error;
  const auto written = std::filesystem::last_write_time(claim, error);
  if (error || std::filesystem::file_time_type::clock::now() - written < kReservationLife) return false;
  // A stale claim is renewed: its taker ended or no longer needs it.
  std::filesystem::last_write_time(claim, std::filesystem::file_time_type::clock::now(), error);
  return !error;
}

}  // namespace

int free_port() {
  std::error_code error;
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path(error) / ("korvane-test-ports-" + std::to_string(::getuid()));
  std::filesystem::create_directories(folder, error);
  int port = 0;
  for (int attempt = 0; attempt < 64; ++attempt) {
    port = unbound_port();
    if (port == 0 || reserve(folder, port)) return port;
  }
  return port;  // every recent port is claimed: a free one is still better than none
}

bool port_accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const sockaddr_in address = loopback_address(port);
  const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

}  // namespace korvane::testing
