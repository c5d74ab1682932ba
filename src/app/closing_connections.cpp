/*
 * Spawns coroutines on the executor and blocks the calling thread on their futures, first for the
 * ids of the connected servers, then for the closings. Another thread must be running the
 * executor, or the waits only use up the limit.
 */
#include "app/closing_connections.hpp"

#include <future>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "app/startup.hpp"
#include "commands/app_state.hpp"
#include "mcp_client/manager.hpp"

namespace korvane {

void close_connections_at_exit(const RunningCore& core, const boost::asio::any_io_executor& executor,
                               std::chrono::milliseconds limit) {
  if (!core.state || !core.state->mcp) return;
  // One deadline serves both stages: if the listing takes 300 ms of a 1000 ms limit, 700 ms remain
  // for the closings.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::shared_ptr<McpManager> mcp = core.state->mcp;
  auto listed = boost::asio::co_spawn(executor, mcp->connected_server_ids(), boost::asio::use_future);
  if (listed.wait_until(deadline) != std::future_status::ready) return;
  std::vector<std::future<std::expected<void, McpError>>> closing;
  for (auto& id : listed.get()) {
    closing.push_back(boost::asio::co_spawn(executor, mcp->close_connection(std::move(id)), boost::asio::use_future));
  }
  // Every closing has been spawned by now, so waiting in turn costs no more than the slowest. The
  // results are not read, so a closing that failed is passed over.
  for (auto& one : closing) {
    if (one.wait_until(deadline) != std::future_status::ready) return;
  }
}

}  // namespace korvane
