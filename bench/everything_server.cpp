#include "everything_server.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <vector>

namespace korvane::bench {

using namespace std::chrono_literals;

std::string mcp_url(int port) { return "http://127.0.0.1:" + std::to_string(port) + "/mcp"; }

// It logs every request on standard output, so that goes to /dev/null: the descriptor is swapped
// only while the child is forked, before any other thread exists.
EverythingServer::EverythingServer() {
  const int port = korvane::testing::free_port();
  korvane::testing::NodeProcessOptions options{
      .ready = korvane::testing::NodeProcessOptions::Ready::PortAccepts, .port = port, .ready_limit = 30s};
  options.env["PORT"] = std::to_string(port);
  const auto script =
      korvane::testing::source_dir() / "tests/peers/node_modules/@modelcontextprotocol/server-everything/dist/index.js";
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ::dup2(null, STDOUT_FILENO);
  process_ = std::make_unique<korvane::testing::NodeProcess>(std::vector<std::string>{script.string(), "streamableHttp"},
                                                             options);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::close(null);
}

}  // namespace korvane::bench
