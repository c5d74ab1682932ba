#pragma once
// The one shared state of the application, built at start-up and handed to the commands.
//
// Lock order: the data lock before the save lock, never the reverse. The secrets lock is taken
// while the other two are free, except by server_add, server_update and server_delete, which
// change the state file and the secret store as one and hold all three (secrets, then data, then
// save). No blocking lock is held across a wait.
#include <filesystem>
#include <memory>

#include "commands/guarded.hpp"
#include "platform/data_folder.hpp"
#include "records/app_data.hpp"
#include "secrets/secret_store.hpp"

namespace korvane {

class McpManager;
class OAuthFlows;
class ProxyState;
class UrlOpener;

struct AppState {
  std::shared_ptr<McpManager> mcp;
  std::shared_ptr<OAuthFlows> oauth_flows;
  std::shared_ptr<ProxyState> proxy;
  Guarded<std::filesystem::path> state_path;  // the save lock
  Guarded<AppData> data;                      // the data lock
  Guarded<SecretStore> secrets;               // the secrets lock
  // Opens the sign-in page in the browser; set by setup (none: the browser cannot be opened).
  std::shared_ptr<UrlOpener> url_opener;
  // The data folder, asked before every write of the state file (the secret store holds it too);
  // none in tests that own their folder.
  std::shared_ptr<DataFolder> folder;

  AppState(std::shared_ptr<McpManager> mcp_manager, std::shared_ptr<OAuthFlows> flows,
           std::shared_ptr<ProxyState> proxy_state, std::filesystem::path state_file, AppData loaded,
           SecretStore store)
      : mcp(std::move(mcp_manager)),
        oauth_flows(std::move(flows)),
        proxy(std::move(proxy_state)),
        state_path(std::move(state_file)),
        data(std::move(loaded)),
        secrets(std::move(store)) {}
};

}  // namespace korvane
