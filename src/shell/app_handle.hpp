#pragma once
// What the core reaches of the running shell: emitting window events and the data folder.
// Shared by reference counting, so commands and tasks each keep a clone.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace korvane {

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Emits to every target (each page and each listener in the core). Failures are dropped.
  virtual void emit(std::string_view event, std::string payload_json) = 0;
  // The per-user application data folder; created by whoever needs it, not here.
  virtual std::expected<std::filesystem::path, std::string> app_data_dir() const = 0;
};

using AppHandlePtr = std::shared_ptr<AppHandle>;

}  // namespace korvane
