#pragma once
// What the core reaches of the running shell: emitting window events and the data folder.
// Shared by reference counting, so commands and tasks each keep a clone.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace korvane {

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Emits to every target (each page and each listener in the core). Failures are dropped.
  virtual void emit(std::string_view event, std::string payload_json) = 0;
  // The same, for an event of which only the newest with `key` matters (a run's progress, a
  // server's health): a window that falls behind gets it in place of the earlier ones with that
  // key it has not been handed yet. A shell that hands every event over at once delivers them all.
  virtual void emit_latest(std::string_view event, std::string payload_json, std::string_view /*key*/) {
    emit(event, std::move(payload_json));
  }
  // The per-user application data folder; created by whoever needs it, not here.
  virtual std::expected<std::filesystem::path, std::string> app_data_dir() const = 0;
};

using AppHandlePtr = std::shared_ptr<AppHandle>;

}  // namespace korvane
