// The core without a window: the real start-up behind a headless shell, driven by JSON lines.
//
//   in:  {"id": N, "cmd": "<name>", "args": {...}}
//   out: {"id": N, "ok": <value>} or {"id": N, "err": "<text>"}, and {"event": "<name>", "payload": <value>}
//
// There is no browser: an address the core would open in one (a sign-in page) is written as the
// line {"event": "harness:open-url", "payload": "<url>"} (no window event has that name), and the
// test that drives the harness plays the browser.
//
// At the end of its input it waits for the commands still running, then exits.
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/closing_connections.hpp"
#include "app/dispatcher.hpp"
#include "app/ending_signals.hpp"
#include "app/single_instance.hpp"
#include "app/startup.hpp"
#include "mcp_client/child_groups.hpp"
#include "platform/open_file_limit.hpp"
#include "platform/signal_default.hpp"
#include "platform/url_opener.hpp"
#include "records/json_depth.hpp"
#include "records/json_fast_reader.hpp"
#include "records/json_scan.hpp"
#include "records/json_text.hpp"
#include "runtime/runtime.hpp"
#include "shell/headless_shell.hpp"
#include "telemetry/crash_reports.hpp"

namespace {

using korvane::Json;

class LineWriter {
 public:
  void write(const std::string& line) {
    std::lock_guard lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }

 private:
  std::mutex mutex_;
};

// Counts the requests that are still waiting for their answer.
class Outstanding {
 public:
  void add() {
    std::lock_guard lock(mutex_);
    ++count_;
  }
  void done() {
    std::lock_guard lock(mutex_);
    if (--count_ == 0) idle_.notify_all();
  }
  void wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return count_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  int count_ = 0;
};

std::string answer_line(const Json& id, const korvane::CommandResult& result) {
  std::string line = "{\"id\":" + korvane::write_compact(id);
  if (result) return line + ",\"ok\":" + *result + "}";
  return line + ",\"err\":" + korvane::write_compact(Json(result.error())) + "}";
}

// The id of a line that cannot be served, read without parsing the rest; null when it has none.
Json request_id_of(std::string_view line) { return korvane::read_top_level_member(line, "id").value_or(nullptr); }

}  // namespace

int main() {
  using namespace korvane;
  (void)raise_open_file_limit();  // as the program does
  LineWriter out;
  auto shell = std::make_shared<HeadlessShell>([&out](std::string_view event, const std::string& payload) {
    out.write("{\"event\":" + write_compact(Json(std::string(event))) + ",\"payload\":" + payload + "}");
  });
  // The data folder is private to the user and this process's own before anything (crash
  // reports, logs, the state) reads or writes there; a second harness on it leaves it untouched.
  std::shared_ptr<DataFolder> data_folder;
  if (auto dir = shell->app_data_dir()) {
    auto claim = claim_data_folder(*dir);
    if (!claim) {
      std::fprintf(stderr, "mcp-korvane: %s\n", claim.error().text.c_str());
      return 1;
    }
    data_folder = owned_data_folder(*dir, std::move(*claim));
  }
  auto crash_reports = init_crash_reports(shell->app_data_dir().value_or(std::filesystem::path()));

  Runtime runtime;
  auto services = default_setup_services();
  services.data_folder = data_folder;
  services.url_opener = std::make_shared<FakeUrlOpener>(
      [&out](const std::string& url) { out.write("{\"event\":\"harness:open-url\",\"payload\":" + write_compact(Json(url)) + "}"); });
  auto core = setup_application(shell, runtime.executor(), services);
  if (!core) {
    std::fprintf(stderr, "mcp-korvane: %s\n", core.error().c_str());
    return 1;
  }
  DispatchContext context{core->state, shell, runtime.executor()};
  // The input cannot be interrupted, so a signal that ends the harness does the orderly end
  // itself and then ends the process by that signal.
  EndingSignals ending_signals([&core, &runtime](int signal_number) {
    close_connections_at_exit(*core, runtime.executor());
    end_child_groups();
    end_with_default_action(signal_number);
  });

  Outstanding outstanding;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    // Checked before the parse (the arguments are copied on their way to the command, and a copy
    // recurses); the answer still carries the line's id when it can be found.
    if (nesting_exceeds(line)) {
      out.write(answer_line(request_id_of(line), std::unexpected("invalid request line: " + too_deep_text())));
      continue;
    }
    Json message = read_json_or_discarded(line);
    if (message.is_discarded() || !message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
      out.write(answer_line(request_id_of(line), std::unexpected("invalid request line: " + line)));
      continue;
    }
    Json id = message.value("id", Json(nullptr));
    std::string name = message["cmd"].get<std::string>();
    Json args = message.value("args", Json::object());
    outstanding.add();
    CommandRequest request{{name, std::move(args)}, [&out, &outstanding, id](CommandResult result) {
                             out.write(answer_line(id, result));
                             outstanding.done();
                           }};
    if (!dispatch_invoke(request, context)) request.respond(std::unexpected(command_not_found(name)));
  }
  outstanding.wait_idle();
  close_connections_at_exit(*core, runtime.executor());
  // No task runs past this point, so none sees the servers go nor outlives what it logs to.
  runtime.shutdown();
  release_core_at_exit(*core);
  end_child_groups();  // the local servers end with the harness
  return 0;
}
