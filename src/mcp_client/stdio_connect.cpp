#include "mcp_client/stdio_connect.hpp"

#include <boost/asio/this_coro.hpp>

#include "mcp_client/client_handler.hpp"
#include "mcp_client/command_resolve.hpp"

namespace korvane {

namespace asio = boost::asio;

asio::awaitable<std::expected<std::shared_ptr<McpClientService>, McpError>> connect_stdio_service(
    std::shared_ptr<McpManager> manager, std::string server_id, std::string command, std::vector<std::string> args,
    std::map<std::string, std::string> env, StdioConnectOptions options) {
  // Only an entry named exactly PATH steers the search; it also becomes the child's PATH.
  std::optional<std::string> search_path;
  if (auto it = env.find("PATH"); it != env.end()) search_path = it->second;
  std::string program = resolve_command(command, search_path);
  // A bare name that no searched folder holds is missing: handing it to the system as it is
  // would start a file of that name in the current folder.
  if (program.find('/') == std::string::npos) co_return std::unexpected(McpError::transport(command_not_found_message(command)));

  auto executor = co_await asio::this_coro::executor;
  ChildCommand child{program, command, std::move(args), std::move(env)};
  auto spawned = spawn_stdio_child(executor, child, options.stdio);
  if (!spawned) {
    co_return std::unexpected(McpError::transport(spawned.error().not_found ? command_not_found_message(command)
                                                                            : spawned.error().text));
  }
  auto handler = std::make_shared<McpClientHandler>(server_id, std::move(manager));
  auto service = co_await run_client_handshake(executor, std::move(spawned->transport), std::move(handler),
                                               options.handshake);
  // A server that fails at start usually says why on its stderr (a time-out or an error answer
  // as well as an exit), which the handshake's text alone does not tell.
  if (!service) {
    co_return std::unexpected(
        McpError::transport(with_server_stderr(std::move(service.error()), spawned->error_output->last_lines())));
  }
  co_return std::move(*service);
}

asio::awaitable<std::expected<void, McpError>> connect_stdio(std::shared_ptr<McpManager> manager, std::string server_id,
                                                             std::string command, std::vector<std::string> args,
                                                             std::map<std::string, std::string> env,
                                                             StdioConnectOptions options) {
  // Read before anything starts: a close, edit or delete during the start moves it on.
  const auto generation = manager->connection_generation(server_id);
  auto service = co_await connect_stdio_service(manager, server_id, std::move(command), std::move(args),
                                                std::move(env), std::move(options));
  if (!service) co_return std::unexpected(std::move(service.error()));
  if (!co_await manager->register_connection(server_id, std::move(*service), "stdio", generation)) {
    co_return std::unexpected(abandoned_connect_error(server_id));
  }
  co_return std::expected<void, McpError>{};
}

}  // namespace korvane
