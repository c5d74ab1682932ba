#include "commands/state_save.hpp"

#include "records/state_file.hpp"

namespace korvane {

std::expected<void, std::string> save_locked_data(AppState& state, const AppData& data) {
  auto path = state.state_path.lock();
  auto saved = save_app_data(*path, data);
  if (!saved) return std::unexpected(saved.error().display());
  return {};
}

}  // namespace korvane
