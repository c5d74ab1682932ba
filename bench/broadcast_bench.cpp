// What the program holds while the proxy passes one server's notifications on to clients that
// have left: the harness (the core behind a headless shell) over a fresh data folder connects one
// stdio server (tests/proxy/peers/downstream_server.mjs) and starts the proxy; N clients initialize
// a session on the aggregate endpoint and leave without a DELETE; then the server sends M progress
// notifications of B bytes each under a token of its own, which the proxy copies to every client it
// lists. The harness's resident set size and its peak are read from /proc after each stage.
// Usage: broadcast_bench [clients (100)] [notifications (1500)] [bytes each (10000)]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "integration/harness_session.hpp"
#include "support/raw_mcp.hpp"
#include "support/temp_folder.hpp"

#include "bench_support.hpp"
#include "resident_memory.hpp"

namespace {

using korvane::Json;
using korvane::bench::print_stage;
using korvane::bench::source_dir;
using korvane::integration::HarnessSession;

bool ok(const Json& answer, const char* what) {
  if (answer.is_object() && answer.contains("ok")) return true;
  std::fprintf(stderr, "%s failed: %s\n", what, answer.dump().substr(0, 2000).c_str());
  return false;
}

struct Settings {
  int clients = 100;
  int notifications = 1500;
  int bytes = 10'000;
};

int run(HarnessSession& session, const Settings& settings) {
  std::printf(
      "broadcast_bench: %d proxy clients that leave without a DELETE, then %d progress notifications of %d bytes\n",
      settings.clients, settings.notifications, settings.bytes);
  if (!ok(session.call("app_info"), "app_info")) return 1;
  print_stage("started", session.pid());
  const Json transport = {{"transport", "stdio"},
                          {"command", "node"},
                          {"args", {(source_dir() / "tests/proxy/peers/downstream_server.mjs").string()}},
                          {"envKeys", {"KORVANE_SOURCE_DIR"}}};
  const Json added =
      session.call("server_add", {{"name", "Notifier"},
                                  {"transport", transport},
                                  {"secrets", {{"env", {{"KORVANE_SOURCE_DIR", source_dir().string()}}}}}});
  if (!ok(added, "server_add")) return 1;
  const std::string id = added["ok"].value("id", "");
  if (!ok(session.call("server_connect", {{"id", id}}), "server_connect")) return 1;
  const int port = korvane::testing::free_port();
  const Json config = {{"hostMode", "loopback"}, {"customHost", ""}, {"port", port}, {"auth", "none"}};
  if (!ok(session.call("proxy_set_config", {{"config", config}}), "proxy_set_config")) return 1;
  if (!ok(session.call("proxy_start"), "proxy_start")) return 1;
  print_stage("server connected, proxy running", session.pid());

  // Each initializes on a connection of its own, which then closes: no stream, no DELETE.
  for (int i = 0; i < settings.clients; ++i) {
    if (korvane::testing::raw_mcp_initialize(port, "/mcp", "left-" + std::to_string(i)).empty()) {
      std::fprintf(stderr, "client %d could not initialize\n", i);
      return 1;
    }
  }
  print_stage("clients initialized and gone", session.pid());

  const Json args = {{"count", settings.notifications}, {"bytes", settings.bytes}};
  const Json flooded = session.call(
      "tool_call", {{"id", id}, {"tool", "flood"}, {"argsJson", args.dump()}, {"runToken", "broadcast-bench"}},
      std::chrono::minutes(5));
  if (!ok(flooded, "tool_call flood")) return 1;
  print_stage("notifications sent", session.pid());
  const Json status = session.call("proxy_status");
  if (!ok(status, "proxy_status")) return 1;
  std::printf("  %zu of %d clients still listed by the proxy\n", status["ok"].value("clients", Json::array()).size(),
              settings.clients);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  if (argc > 1) settings.clients = std::max(1, std::atoi(argv[1]));
  if (argc > 2) settings.notifications = std::max(1, std::atoi(argv[2]));
  if (argc > 3) settings.bytes = std::max(1, std::atoi(argv[3]));
  const korvane::testing::TempFolder data_folder;
  const std::filesystem::path& data_home = data_folder.path();
  int status = 0;
  {
    HarnessSession session(data_home);
    status = run(session, settings);
    if (session.finish() != 0) status = 1;
  }
  return status;
}
