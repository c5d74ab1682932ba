/*
 * Launches a Node script as a child process and runs the client handshake over its stdio
 * transport, blocking until that ends. The caller gets the service or an error text, along with
 * the child's pid.
 */
#pragma once
// Starting a Node peer script and running the handshake with it, keeping the child's pid.
#include <memory>
#include <string>

#include "mcp_client/client_handler.hpp"
#include "mcp_client/client_service.hpp"
#include "mcp_client/stdio_transport.hpp"
#include "mcp_test_support.hpp"

namespace korvane::test {

// The pid is 0 only when the child could not be spawned; after a failed handshake it is still set,
// so a test can check that the process went away.
struct StartedPeer {
  std::expected<std::shared_ptr<McpClientService>, std::string> service;
  pid_t pid = 0;
};

inline StartedPeer start_node_peer(Runtime& runtime, std::vector<std::string> args, std::shared_ptr<PeerHandler> handler,
                                   std::chrono::nanoseconds limit = std::chrono::seconds(15),
                                   StdioOptions options = StdioOptions{{}, std::chrono::milliseconds(50)}) {
  ChildCommand command{node_program(), "node", std::move(args), {}};
  auto spawned = spawn_stdio_child(runtime.executor(), command, options);
  // A failed spawn is recorded as a test failure here, while a failed handshake is left for the
  // caller to judge.
  if (!spawned) {
    ADD_FAILURE() << spawned.error().text;
    return {std::unexpected(spawned.error().text), 0};
  }
  const pid_t pid = spawned->pid;
  auto service = run_on(runtime, run_client_handshake(runtime.executor(), std::move(spawned->transport),
                                                      std::move(handler), HandshakeOptions{limit}));
  return {std::move(service), pid};
}

inline std::shared_ptr<McpClientHandler> handler_for(std::shared_ptr<McpManager> manager, std::string id = "srv") {
  return std::make_shared<McpClientHandler>(std::move(id), std::move(manager));
}

}  // namespace korvane::test
