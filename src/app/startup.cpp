/*
 * Builds the running core step by step from a set of replaceable services. Logging comes up first,
 * then the saved state is loaded, and the master key read after it opens the secret store;
 * AppState takes over both. The manager and the proxy each get the sending end of a channel, while
 * a coroutine on the executor forwards what arrives at the other end to the window. A step that
 * fails ends the setup with its text, before any of the shared objects is made.
 */
#include "app/startup.hpp"

#include "app/event_forwarding.hpp"
#include "app/private_data_files.hpp"
#include "commands/app_state.hpp"
#include "mcp_client/manager.hpp"
#include "oauth/oauth_flows.hpp"
#include "platform/credential_store.hpp"
#include "platform/url_opener.hpp"
#include "proxy/downstream_sink.hpp"
#include "proxy/proxy_state.hpp"
#include "records/product.hpp"
#include "records/state_file.hpp"
#include "runtime/channel.hpp"
#include "runtime/spawn.hpp"
#include "telemetry/install_id.hpp"
#include "telemetry/logging.hpp"
#include "telemetry/switches.hpp"
#include "catalog/tokens.hpp"

namespace korvane {

SetupServices default_setup_services() {
  SetupServices services;
  services.start_tokenizer_warmup = start_token_warmup;
  services.init_logging = [](const std::filesystem::path& dir) -> std::shared_ptr<void> {
    // The pointer to void hides the guard's type but keeps its deleter, so the LogGuard is still
    // destroyed properly when the last copy goes.
    return std::make_shared<LogGuard>(init_logging(dir));
  };
  services.load_app_data = [](const std::filesystem::path& file) { return load_app_data(file); };
  services.apply_telemetry_switches = [](const UiPrefs& prefs) {
    // Relaxed order suffices for a flag that stands alone: the store is atomic, but it publishes
    // no other data to the reading thread.
    crash_reports_enabled.store(prefs.crash_reports, std::memory_order_relaxed);
    analytics_enabled.store(prefs.analytics, std::memory_order_relaxed);
  };
  services.load_install_id = [](const std::filesystem::path& dir) { set_distinct_id(load_install_id(dir)); };
  services.load_master_key = [](const std::filesystem::path& key_file) {
    auto store = make_system_credential_store();
    return load_master_key(*store, kAppIdentifier, key_file);
  };
  services.url_opener = make_system_url_opener();
  return services;
}

std::expected<RunningCore, std::string> setup_application(const AppHandlePtr& app,
                                                          const boost::asio::any_io_executor& executor,
                                                          const SetupServices& services) {
  if (auto warm = services.start_tokenizer_warmup(); !warm) return std::unexpected(warm.error());

  auto data_dir = app->app_data_dir();
  if (!data_dir) return std::unexpected(data_dir.error());

  // Declared before the steps that can fail: an early return destroys it and so gives up its hold
  // on the log guard.
  RunningCore core;
  core.log_guard = services.init_logging(*data_dir);
  keep_data_files_private(*data_dir, services.change_mode);

  const auto state_file = *data_dir / "app_state.json";
  auto loaded = services.load_app_data(state_file);
  if (!loaded) return std::unexpected("state file unavailable: " + loaded.error().display());
  AppData data = std::move(*loaded);
  // The switches are part of the saved state, so they cannot be applied before it is loaded, and
  // `data` must still be whole here because it is moved into AppState below.
  services.apply_telemetry_switches(data.ui);
  services.load_install_id(*data_dir);

  auto keys = services.load_master_key(*data_dir / "master.key");
  if (!keys) return std::unexpected("secrets store unavailable: " + keys.error().display());
  // The secret store and the state share one DataFolder, so both depend on the same claim.
  SecretStore secrets{*data_dir / "secrets.enc", std::move(*keys), services.data_folder};

  auto mcp = std::make_shared<McpManager>();
  auto oauth_flows = std::make_shared<OAuthFlows>(executor);
  auto proxy = std::make_shared<ProxyState>(executor);
  core.state = std::make_shared<AppState>(mcp, oauth_flows, proxy, state_file, std::move(data), std::move(secrets));
  core.state->url_opener = services.url_opener;
  core.state->folder = services.data_folder;
  // Before any connection is made, so every server's notifications and requests can reach the
  // proxy's clients.
  mcp->set_client_hooks(std::make_shared<ProxyDownstreamSink>(proxy));

  // The sender goes to the proxy before the forwarder is spawned; the receiver is moved into the
  // coroutine, which becomes its only owner.
  auto [proxy_sender, proxy_receiver] = make_unbounded_channel<ProxyEvent>(executor);
  set_proxy_event_sender(*proxy, std::move(proxy_sender));
  spawn_detached(executor, forward_proxy_events(app, std::move(proxy_receiver)), "forward proxy events");

  auto [mcp_sender, mcp_receiver] = make_unbounded_channel<McpEvent>(executor);
  mcp->set_event_sender(std::move(mcp_sender));
  spawn_detached(executor, forward_server_events(app, std::move(mcp_receiver)), "forward server events");

  return core;
}

void release_core_at_exit(const RunningCore& core) {
  // A core without a state or a proxy is accepted and left alone.
  if (core.state && core.state->proxy) release_proxy_at_exit(*core.state->proxy);
}

}  // namespace korvane
