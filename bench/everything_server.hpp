#pragma once
// @modelcontextprotocol/server-everything over streamable HTTP on a loopback port picked here,
// for the benchmarks that need a real upstream server.
#include <memory>
#include <string>

#include "support/node_process.hpp"

namespace korvane::bench {

// The MCP endpoint at 127.0.0.1:`port`.
std::string mcp_url(int port);

// Start it from the main thread: the server dies with the thread that started it.
class EverythingServer {
 public:
  EverythingServer();
  bool running() const { return process_->ready(); }
  int port() const { return process_->port(); }
  std::string url() const { return mcp_url(port()); }

 private:
  std::unique_ptr<korvane::testing::NodeProcess> process_;
};

}  // namespace korvane::bench
