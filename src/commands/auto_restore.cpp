#include "commands/auto_restore.hpp"

#include "commands/id_list.hpp"
#include "commands/state_save.hpp"
#include "commands/command_log.hpp"
#include "telemetry/logging.hpp"

namespace korvane {
namespace {

// The file is written every time, also when the edit changed nothing, and a failed write is
// not undone: the next successful save of any command carries the change.
template <class Edit>
void update_auto_restore(AppState& state, Edit edit) {
  auto data = state.data.lock();
  edit(data->auto_restore);
  if (auto saved = save_locked_data(state, *data); !saved) {
    log_event(LogLevel::Warn, kCommandsLogTarget, "best-effort auto-restore save failed",
              OrderedJson{{"error", saved.error()}});
  }
}

}  // namespace

CommandResult auto_restore_get(AppState& state) {
  AutoRestoreConfig config;
  {
    auto data = state.data.lock();
    config = data->auto_restore;
  }
  return answer_json(write_auto_restore_config(config));
}

void remember_connected_server(AppState& state, const std::string& id) {
  update_auto_restore(state, [&](AutoRestoreConfig& c) { push_unique_id(c.auto_connect_servers, id); });
}

void forget_connected_server(AppState& state, const std::string& id) {
  update_auto_restore(state, [&](AutoRestoreConfig& c) { std::erase(c.auto_connect_servers, id); });
}

void remember_proxy_running(AppState& state) {
  update_auto_restore(state, [](AutoRestoreConfig& c) { c.auto_start_proxy = true; });
}

void remember_proxy_stopped(AppState& state) {
  update_auto_restore(state, [](AutoRestoreConfig& c) { c.auto_start_proxy = false; });
}

}  // namespace korvane
