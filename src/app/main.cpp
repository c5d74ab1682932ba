// Program entry: the core's start-up behind the desktop window. The main thread runs the GTK
// loop and the quick commands; the async runtime runs everything spawned on its own pool.
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

#include <gtk/gtk.h>

#include "app/closing_connections.hpp"
#include "app/dispatcher.hpp"
#include "app/ending_signals.hpp"
#include "app/single_instance.hpp"
#include "app/startup.hpp"
#include "config/app_config.hpp"
#include "mcp_client/child_groups.hpp"
#include "platform/app_data_dir.hpp"
#include "platform/file_read.hpp"
#include "platform/instance_channel.hpp"
#include "platform/open_file_limit.hpp"
#include "platform/os_error.hpp"
#include "platform/signal_default.hpp"
#include "platform/signal_stack.hpp"
#include "records/product.hpp"
#include "runtime/runtime.hpp"
#include "runtime/spawn.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/relaunch.hpp"
#include "telemetry/crash_reports.hpp"
#include "telemetry/logging.hpp"
#include "updater/updater_commands.hpp"

namespace {

using namespace korvane;

[[noreturn]] void fatal(const std::string& text) {
  std::fprintf(stderr, "mcp-korvane: %s\n", text.c_str());
  std::fflush(stderr);
  std::exit(1);
}

// The configuration is built on a thread of its own with an 8 MiB stack, joined at once.
AppConfig build_config_on_large_stack() {
  struct Work {
    std::optional<AppConfig> config;
  } work;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 8u * 1024 * 1024);
  pthread_t thread;
  auto body = [](void* data) -> void* {
    ensure_signal_stack();
    static_cast<Work*>(data)->config = build_app_config(embedded_ui_assets());
    return nullptr;
  };
  if (pthread_create(&thread, &attributes, body, &work) != 0) fatal("unable to create thread with 8MiB stack");
  pthread_attr_destroy(&attributes);
  pthread_join(thread, nullptr);
  return std::move(*work.config);
}

// Tests only, both: the window end-to-end test sets this variable to a file holding a script the
// window runs once the page has loaded; the "--automation" flag comes only from the capabilities
// that the WebDriver tests hand the driver. Nothing sets either in normal use.
GtkShellOptions test_options(int argc, char** argv) {
  GtkShellOptions options;
  options.automation =
      std::any_of(argv + 1, argv + argc, [](const char* arg) { return std::string_view(arg) == "--automation"; });
  if (const char* probe = std::getenv("KORVANE_TEST_PROBE_FILE"); probe && *probe) {
    auto script = read_whole_file(probe);
    if (!script) fatal("cannot read the test probe " + std::string(probe));
    options.test_probe = std::move(*script);
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  // Many proxy connections need more descriptors than the usual soft default; a failure keeps
  // the default, which serves fewer.
  (void)raise_open_file_limit();
  remember_command_line(argc, argv);
  auto data_dir = resolve_app_data_dir(kAppIdentifier);
  // The data folder is private to the user and this process's own before anything (crash
  // reports, logs, the state) reads or writes there. A second start on it only asks the first
  // to show its window, and leaves.
  std::shared_ptr<DataFolder> data_folder;
  std::unique_ptr<InstanceChannel> present_channel;
  std::error_code present_channel_error;
  if (data_dir) {
    auto claim = claim_data_folder_for_window(*data_dir);
    if (!claim) fatal(claim.error());
    if (!*claim) return 0;  // the window of the folder's owner came to the front
    data_folder = owned_data_folder(*data_dir, std::move(**claim));
    // Listening at once: a second start that comes while this one is still starting waits in the
    // backlog until the window is there.
    if (auto channel = InstanceChannel::open(*data_dir)) present_channel = std::move(*channel);
    else present_channel_error = channel.error();
  }
  auto crash_reports = init_crash_reports(data_dir.value_or(std::filesystem::path()));

  const AppConfig config = build_config_on_large_stack();
  if (!gtk_init_check(&argc, &argv)) fatal("error while running MCP Korvane: cannot open the display");

  Runtime runtime;
  auto shell = GtkShell::create(config, data_dir, test_options(argc, argv));
  auto services = default_setup_services();
  services.data_folder = data_folder;
  auto core = setup_application(shell, runtime.executor(), services);
  if (!core) fatal("error while running MCP Korvane: " + core.error());

  DispatchContext context{core->state, shell, runtime.executor()};
  auto updater = std::make_shared<Updater>(
      runtime.executor(), UpdaterOptions{config.updater, config.identity.version, installed_program()});
  shell->set_command_handler([context, updater](InvokeMessage message, GtkShell::Responder respond) {
    if (message.cmd.starts_with(kUpdaterCommandPrefix)) {
      auto run = [](std::shared_ptr<Updater> updater, AppHandlePtr app, InvokeMessage message,
                    GtkShell::Responder respond) -> boost::asio::awaitable<void> {
        respond(co_await run_updater_command(*updater, *app, message));
      };
      std::string what = message.cmd;
      spawn_detached(context.executor, run(updater, context.app, std::move(message), respond), std::move(what));
      return;
    }
    CommandRequest request{{message.cmd, std::move(message.args)}, respond};
    if (!dispatch_invoke(request, context)) respond(std::unexpected(command_not_found(message.cmd)));
  });
  shell->open_window();
  if (present_channel) {
    present_channel->serve([weak_shell = std::weak_ptr<GtkShell>(shell)] {
      log_event(LogLevel::Info, kDefaultLogTarget, "another start asked to bring the window to the front");
      if (auto window = weak_shell.lock()) window->present_window();
    });
  } else if (present_channel_error) {
    log_event(LogLevel::Warn, kDefaultLogTarget, "later starts cannot bring this window to the front",
              OrderedJson{{"error", os_error_text(present_channel_error)}});
  }
  // A signal that ends the program closes the window as the user would, so the same orderly
  // end follows; the program then ends by that signal.
  std::atomic<int> ending_signal{0};
  auto close_on_signal = [&ending_signal, weak_shell = std::weak_ptr<GtkShell>(shell)](int signal_number) {
    ending_signal = signal_number;
    if (auto window = weak_shell.lock()) window->close_window();
  };
  EndingSignals ending_signals(close_on_signal);
  shell->run();
  // No window to show any more: a start from now on waits for the folder, which the lock frees
  // when this process has ended.
  present_channel.reset();
  // The window has closed: the remote sessions are ended. No task runs past the shutdown, so
  // none sees the servers go nor outlives what it logs to; then the local servers end with the
  // program.
  close_connections_at_exit(*core, runtime.executor());
  runtime.shutdown();
  release_core_at_exit(*core);
  end_child_groups();
  if (ending_signal != 0) end_with_default_action(ending_signal);
  return 0;
}
