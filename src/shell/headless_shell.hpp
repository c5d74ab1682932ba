#pragma once
// A shell without a window: events go to a callback, each one as it is emitted (keyed ones too,
// since nothing falls behind here). Used by the harness and by tests.
#include <functional>
#include <mutex>

#include "window_api/app_handle.hpp"

namespace korvane {

class HeadlessShell final : public AppHandle {
 public:
  using EventSink = std::function<void(std::string_view event, const std::string& payload_json)>;

  // The data folder is resolved from the environment as the real shell does.
  explicit HeadlessShell(EventSink sink);
  HeadlessShell(EventSink sink, std::filesystem::path data_dir);

  void emit(std::string_view event, std::string payload_json) override;
  std::expected<std::filesystem::path, std::string> app_data_dir() const override;

 private:
  EventSink sink_;
  std::expected<std::filesystem::path, std::string> data_dir_;
  std::mutex emit_mutex_;  // events leave one at a time, in the order they were emitted
};

}  // namespace korvane
