#pragma once
// The desktop window: one GTK window holding the webview, the "korvane" scheme that serves the
// embedded assets, the command channel from the page and the window events back to it.
// Everything GTK is touched on the main thread only; emit and the answers of commands may come
// from any thread and are queued to it.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "config/app_config.hpp"
#include "window_api/app_handle.hpp"
#include "shell/bridge_message.hpp"
#include "shell/plugin_commands.hpp"

namespace korvane {

struct GtkShellOptions {
  // Tests only: a JavaScript async function body run once the page has loaded; its JSON result
  // is printed as one line "KORVANE_PROBE_RESULT <json>" and the window closes. Never set by
  // the release program itself (main reads it from an environment variable only tests set).
  std::optional<std::string> test_probe;
  // Lets a WebDriver service drive the window (the "--automation" flag its capabilities pass):
  // the web context accepts automation sessions and hands them this window's view. Off otherwise,
  // so nothing else can take control of the page.
  bool automation = false;
};

class GtkShell final : public AppHandle, public PluginHost, public std::enable_shared_from_this<GtkShell> {
 public:
  // An application command and the responder that answers the page.
  using Responder = std::function<void(CommandResult result)>;  // callable from any thread, once
  using CommandHandler = std::function<void(InvokeMessage message, Responder respond)>;

  // gtk_init must have run.
  static std::shared_ptr<GtkShell> create(const AppConfig& config,
                                          std::expected<std::filesystem::path, std::string> data_dir,
                                          GtkShellOptions options = {});
  ~GtkShell() override;

  void set_command_handler(CommandHandler handler);
  // Creates and shows the window with its saved state; on the main thread.
  void open_window();
  // Runs the GTK main loop until the window is closed.
  void run();
  // Brings the window to the front (restoring it when minimized); from any thread.
  void present_window();
  // Closes the window as the user would (its state is saved), which ends run(); from any thread.
  void close_window();

  // Delivered in the order emitted, gathered into one script while the page runs the one before.
  void emit(std::string_view event, std::string payload_json) override;
  void emit_latest(std::string_view event, std::string payload_json, std::string_view key) override;
  std::expected<std::filesystem::path, std::string> app_data_dir() const override;

  std::expected<void, std::string> open_url(std::string_view url) override;
  std::expected<void, std::string> reveal_item_in_dir(std::string_view path) override;
  std::expected<void, std::string> save_window_state() override;
  std::expected<void, std::string> restore_window_state() override;
  std::string window_state_filename() const override;
  std::expected<void, std::string> restart() override;

  struct Impl;

 private:
  GtkShell(const AppConfig& config, std::expected<std::filesystem::path, std::string> data_dir,
           GtkShellOptions options);
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvane
