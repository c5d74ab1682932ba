#pragma once
// From a ready shell to the running core: the persisted state, the telemetry switches, the
// master key, and the shared objects wired to each other and to the window.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "platform/data_folder.hpp"
#include "platform/owner_only_mode.hpp"
#include "records/app_data.hpp"
#include "records/state_file.hpp"
#include "secrets/master_key.hpp"
#include "window_api/app_handle.hpp"

namespace korvane {

struct AppState;
class UrlOpener;

// The outside calls of setup, in the order they run; tests replace them to watch the order.
struct SetupServices {
  std::function<std::expected<void, std::string>()> start_tokenizer_warmup;
  std::function<std::shared_ptr<void>(const std::filesystem::path& data_dir)> init_logging;
  std::function<std::expected<AppData, StateError>(const std::filesystem::path& state_file)> load_app_data;
  std::function<void(const UiPrefs& prefs)> apply_telemetry_switches;
  std::function<void(const std::filesystem::path& data_dir)> load_install_id;
  std::function<std::expected<MasterKeys, SecretStoreError>(const std::filesystem::path& key_file)> load_master_key;
  // Restricts the data folder and the key file to the user once the log can tell of it.
  ChangeMode change_mode = ::chmod;
  // Opens sign-in pages; the harness and tests put one in that only records the address.
  std::shared_ptr<UrlOpener> url_opener;
  // The claimed data folder, asked before every write into it; none where tests own the folder.
  std::shared_ptr<DataFolder> data_folder;
};

// The real services; the master key comes from the system credential store.
SetupServices default_setup_services();

struct RunningCore {
  std::shared_ptr<AppState> state;
  std::shared_ptr<void> log_guard;  // kept for the rest of the process
};

// Fails with the data folder's error, with "state file unavailable: {e}" when the system cannot
// read the state file (starting empty would write over the user's file), or with "secrets store
// unavailable: {e}".
std::expected<RunningCore, std::string> setup_application(const AppHandlePtr& app,
                                                          const boost::asio::any_io_executor& executor,
                                                          const SetupServices& services);

// Once the runtime has stopped, before it is freed: ends the threads of the core that hand their
// results to it (the flow recorder announces flows through the runtime), running what they still
// hold, so that none of them reaches the runtime after it has gone; and lets go of what the core
// and the runtime's tasks hold of each other, so that the runtime frees both as it goes.
void release_core_at_exit(const RunningCore& core);

}  // namespace korvane
