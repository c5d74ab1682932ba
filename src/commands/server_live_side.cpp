/*
 * Carries the server commands' live operations over to the application's sign-in flows, connection
 * manager and proxy, all reached through one shared AppState. The adapter shares ownership of that
 * state, so the state lives at least as long as the adapter. A missing connection manager counts
 * as having no connections: closing does nothing and the id list is empty.
 */
#include "commands/server_live_side.hpp"

#include "commands/app_state.hpp"
#include "commands/proxy_endpoints.hpp"
#include "commands/server_status_event.hpp"
#include "mcp_client/manager.hpp"
#include "oauth/oauth_flows.hpp"

namespace korvane {
namespace {

// The application's side: the sign-in flows, the connection registry and the proxy's endpoints.
class AppLiveSide final : public ServerLiveSide {
 public:
  explicit AppLiveSide(std::shared_ptr<AppState> state) : state_(std::move(state)) {}

  boost::asio::awaitable<SignInLookup> inspect_sign_in(std::string flow_id) override {
    auto outcome = co_await inspect_oauth_flow(*state_->oauth_flows, std::move(flow_id));
    // The outcome has two layers: an empty outer one means not finished, an inner error means the
    // sign-in failed, and only past both checks does `**outcome` hold credentials.
    if (!outcome) co_return SignInNotFinished{};
    if (!*outcome) co_return SignInFailed{std::move(outcome->error())};
    co_return std::move(**outcome);
  }
  boost::asio::awaitable<void> take_sign_in(std::string flow_id) override {
    co_await take_oauth_flow(*state_->oauth_flows, std::move(flow_id));
  }
  boost::asio::awaitable<void> close_connection(std::string id) override {
    // Closing never fails; it also turns away a connect of this server still under way.
    if (state_->mcp) co_await state_->mcp->close_connection(std::move(id));
  }
  boost::asio::awaitable<void> sync_proxy_endpoints() override {
    // The namespace is needed: inside the class the plain name finds this member, which takes no
    // argument.
    co_await korvane::sync_proxy_endpoints(*state_);
  }

 private:
  std::shared_ptr<AppState> state_;
};

}  // namespace

boost::asio::awaitable<std::vector<std::string>> live_connection_ids(AppState& state) {
  if (!state.mcp) co_return std::vector<std::string>{};
  co_return co_await state.mcp->connected_server_ids();
}

std::shared_ptr<ServerLiveSide> app_live_side(std::shared_ptr<AppState> state) {
  return std::make_shared<AppLiveSide>(std::move(state));
}

boost::asio::awaitable<void> report_server_disconnected(ServerLiveSide& live, AppHandle& app, std::string id) {
  // Routes first, so they are already rebuilt when the window hears of the disconnect.
  co_await live.sync_proxy_endpoints();
  emit_server_status(app, id, "disconnected");
}

}  // namespace korvane
