#include "commands/catalog_command.hpp"

#include "catalog/catalog_listing.hpp"
#include "catalog/peer_page_fetcher.hpp"
#include "commands/request_answers.hpp"
#include "mcp_client/manager.hpp"
#include "runtime/compute_pool.hpp"

namespace korvane {

boost::asio::awaitable<CommandResult> server_catalog(AppState& state, std::string id) {
  auto peer = co_await state.mcp->get_peer(id);
  if (!peer) co_return std::unexpected(peer.error().to_string());
  // No time limit: a slow server is listed for as long as its connection lives.
  auto catalog = co_await list_catalog(peer_page_fetcher(std::move(*peer)));
  if (!catalog) co_return request_failure_answer(catalog.error());
  state.mcp->mark_catalog_synced(id);
  // A catalog of ten thousand tools takes tens of milliseconds to write and to free.
  auto written =
      co_await run_off_loop([catalog = std::move(*catalog)]() mutable { return write_catalog(std::move(catalog)); });
  if (!written) co_return std::unexpected(std::string("the catalog could not be written"));
  co_return std::move(*written);
}

}  // namespace korvane
