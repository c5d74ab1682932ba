/*
 * Hands each event straight to the callback on the emitting thread, and keeps the data folder, or
 * the error from resolving it, as fixed at construction.
 */
#include "shell/headless_shell.hpp"

#include "platform/app_data_dir.hpp"
#include "records/product.hpp"

namespace korvane {

HeadlessShell::HeadlessShell(EventSink sink)
    : sink_(std::move(sink)), data_dir_(resolve_app_data_dir(kAppIdentifier)) {}

HeadlessShell::HeadlessShell(EventSink sink, std::filesystem::path data_dir)
    : sink_(std::move(sink)), data_dir_(std::move(data_dir)) {}

void HeadlessShell::emit(std::string_view event, std::string payload_json) {
  // Held while the sink runs, so a sink must not call emit itself: this mutex is not recursive.
  std::lock_guard lock(emit_mutex_);
  if (sink_) sink_(event, payload_json);
}

std::expected<std::filesystem::path, std::string> HeadlessShell::app_data_dir() const { return data_dir_; }

}  // namespace korvane
