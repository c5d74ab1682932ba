// What the core holds in memory with several servers connected and their catalogs listed: the
// harness (the core behind a headless shell, as the window runs it) over a fresh data folder adds
// N stdio everything servers, connects each and lists its catalog, then its resident set size
// and peak are read from /proc. Figures are also printed right after start-up and after the
// connects, so the growth of each stage shows.
// With --mappings, the largest resident mappings at the end are listed too.
// With --bursts it measures instead what stays after a burst once the program idles: a stdio
// catalog server (bench/catalog_server.mjs, 10,000 tools) listed five times, a 20 MB tool result,
// and a flood (100 proxy clients that leave while the server sends each of them 1,500 progress
// notifications of 10 KB; bench/burst_server.mjs and bench/flood_clients.mjs), each with its
// resident set size before, its peak, and 1, 3 and 10 s after.
// Usage: memory_bench [servers (default 5)] [--mappings]
//        memory_bench --bursts [--mappings]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "integration/harness_session.hpp"
#include "support/temp_folder.hpp"

#include "bench_support.hpp"
#include "resident_memory.hpp"

namespace {

using korvane::Json;
using korvane::bench::print_stage;
using korvane::bench::resident_of;
using korvane::bench::source_dir;
using korvane::integration::HarnessSession;

// Resident kB per mapped file (or [heap], [stack], anonymous), largest first.
void print_mappings(pid_t pid) {
  std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
  std::map<std::string, long> by_name;
  std::string line;
  std::string name;
  while (std::getline(smaps, line)) {
    std::istringstream fields(line);
    std::string first;
    fields >> first;
    if (first == "Rss:") {
      long kb = 0;
      fields >> kb;
      by_name[name] += kb;
    } else if (!first.empty() && first.back() != ':') {
      // A mapping's header: address range, permissions, offset, device, inode, then the path.
      std::string skip;
      for (int i = 0; i < 4; ++i) fields >> skip;
      std::getline(fields, name);
      name.erase(0, name.find_first_not_of(' '));
      if (name.empty()) name = "(anonymous)";
    }
  }
  std::vector<std::pair<long, std::string>> sorted;
  for (auto& [n, kb] : by_name) sorted.emplace_back(kb, n);
  std::sort(sorted.rbegin(), sorted.rend());
  for (std::size_t i = 0; i < sorted.size() && i < 12; ++i) {
    std::printf("    %7.1f MB  %s\n", double(sorted[i].first) / 1024, sorted[i].second.c_str());
  }
}

bool ok(const Json& answer, const char* what) {
  if (answer.is_object() && answer.contains("ok")) return true;
  std::fprintf(stderr, "%s failed: %s\n", what, answer.dump().substr(0, 2000).c_str());
  return false;
}

// Adds a stdio server run by Node with `args` and connects it; its id, or none.
std::optional<std::string> add_connected(HarnessSession& session, const std::string& name,
                                         const std::vector<std::string>& args) {
  const Json transport = {{"transport", "stdio"}, {"command", "node"}, {"args", args}, {"envKeys", Json::array()}};
  const Json added =
      session.call("server_add", {{"name", name}, {"transport", transport}, {"secrets", Json::object()}});
  if (!ok(added, "server_add")) return std::nullopt;
  const std::string id = added["ok"].value("id", "");
  if (!ok(session.call("server_connect", {{"id", id}}), "server_connect")) return std::nullopt;
  return id;
}

// VmHWM starts again from the current resident set size.
void reset_peak(pid_t pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

// Runs `burst`, then prints what the process held before it, at its peak, and 1, 3 and 10 s after
// it ended, against the target: no more than twice the level before (or `baseline_kb`, when
// given), or that level and 20 MB; or, instead of the target, `note`, for a burst whose data is
// meant to stay. The level before; 0 when the burst failed.
long measure_burst(const char* name, pid_t pid, const std::function<bool()>& burst, long baseline_kb = 0,
                   const char* note = nullptr) {
  using namespace std::chrono_literals;
  const long before = resident_of(pid).rss_kb;
  const long base = baseline_kb > 0 ? baseline_kb : before;
  reset_peak(pid);
  if (!burst()) return 0;
  const long peak = resident_of(pid).peak_kb;
  const auto ended = std::chrono::steady_clock::now();
  std::vector<long> after;
  for (const auto wait : {1s, 3s, 10s}) {
    std::this_thread::sleep_until(ended + wait);
    after.push_back(resident_of(pid).rss_kb);
  }
  const long target = std::max(2 * base, base + 20 * 1024);
  const auto mb = [](long kb) { return double(kb) / 1024; };
  std::printf("  %-22s before %6.1f MB  peak %7.1f MB  after 1 s %6.1f  3 s %6.1f  10 s %6.1f MB  ", name, mb(before),
              mb(peak), mb(after[0]), mb(after[1]), mb(after[2]));
  if (note != nullptr) {
    std::printf("(%s)\n", note);
  } else {
    std::printf("(target %6.1f: %s)\n", mb(target), after[2] <= target ? "met" : "missed");
  }
  std::fflush(stdout);
  return before;
}

// Lines of a file (0 when it does not exist).
std::size_t lines_in(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::size_t count = 0;
  for (std::string line; std::getline(in, line);) ++count;
  return count;
}

// The flood: the clients leave once their progress has begun, and the burst ends when the server
// has sent all of it and answered every call, and the harness has handed every progress event on
// to the window (no event for half a second).
bool flood(HarnessSession& session, int port, const std::filesystem::path& done_file) {
  constexpr int kClients = 100;
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/mcp/bursts";
  const std::string command = "PROXY_URL='" + url + "' CLIENTS=" + std::to_string(kClients) +
                              " TOOL_ARGS='{\"count\":1500,\"bytes\":10240}' node '" +
                              (source_dir() / "bench/flood_clients.mjs").string() + "'";
  std::FILE* clients = ::popen(command.c_str(), "r");
  if (clients == nullptr) return false;
  char line[256] = {};
  const bool vanished =
      std::fgets(line, sizeof line, clients) != nullptr && std::string_view(line).starts_with("vanished");
  ::pclose(clients);
  if (!vanished) {
    std::fprintf(stderr, "flood clients: %s\n", line);
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (lines_in(done_file) < std::size_t(kClients)) {
    if (std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "the flood did not end: %zu of %d calls done\n", lines_in(done_file), kClients);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  for (std::size_t seen = session.event_count();;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::size_t now = session.event_count();
    if (now == seen) break;
    seen = now;
  }
  return true;
}

int run_bursts(HarnessSession& session, const std::filesystem::path& data_home, bool mappings) {
  const pid_t pid = session.pid();
  std::printf("memory_bench --bursts: what the harness holds 1, 3 and 10 s after each burst\n");
  if (!ok(session.call("app_info"), "app_info")) return 1;
  print_stage("started", pid);
  const auto catalog_id = add_connected(session, "Catalog", {(source_dir() / "bench/catalog_server.mjs").string()});
  const std::filesystem::path done_file = data_home / "flood-done";
  const auto bursts_id =
      add_connected(session, "Bursts", {(source_dir() / "bench/burst_server.mjs").string(), done_file.string()});
  if (!catalog_id || !bursts_id) return 1;
  const int port = korvane::testing::free_port();
  const Json config = {{"hostMode", "loopback"}, {"customHost", ""}, {"port", port}, {"auth", "none"}};
  if (!ok(session.call("proxy_set_config", {{"config", config}}), "proxy_set_config")) return 1;
  if (!ok(session.call("proxy_start"), "proxy_start")) return 1;
  print_stage("servers connected, proxy running", pid);

  long flood_before = 0;
  const bool measured =
      measure_burst("five catalog listings", pid,
                    [&] {
                      for (int i = 0; i < 5; ++i) {
                        if (!ok(session.call("server_catalog", {{"id", *catalog_id}}), "server_catalog")) return false;
                      }
                      return true;
                    }) &&
      measure_burst("a 20 MB tool result", pid,
                    [&] {
                      return ok(session.call("tool_call", {{"id", *bursts_id},
                                                           {"tool", "large"},
                                                           {"argsJson", R"({"megabytes":20})"},
                                                           {"runToken", "large-run"}}),
                                "tool_call");
                    }) &&
      // The clients that left keep their sessions, and what a resumption would replay, until the
      // idle sweep ends them; stopping the proxy ends them at once.
      (flood_before = measure_burst(
           "a flood of 100 clients", pid, [&] { return flood(session, port, done_file); }, 0,
           "their sessions still open")) &&
      measure_burst(
          "its sessions ended", pid, [&] { return ok(session.call("proxy_stop"), "proxy_stop"); }, flood_before);
  if (!measured) return 1;
  if (mappings) print_mappings(pid);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int servers = 5;
  bool mappings = false;
  bool bursts = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--mappings") {
      mappings = true;
    } else if (std::string_view(argv[i]) == "--bursts") {
      bursts = true;
    } else {
      servers = std::max(1, std::atoi(argv[i]));
    }
  }
  const auto everything = source_dir() / "tests/peers/node_modules/@modelcontextprotocol/server-everything/dist/index.js";
  const korvane::testing::TempFolder data_folder;
  const std::filesystem::path& data_home = data_folder.path();
  int status = 0;
  if (bursts) {
    {
      HarnessSession session(data_home);
      status = run_bursts(session, data_home, mappings);
      if (session.finish() != 0) status = 1;
    }
    return status;
  }
  {
    HarnessSession session(data_home);
    std::printf("memory_bench: the harness with %d stdio everything servers, each connected and its catalog listed\n",
                servers);
    if (!ok(session.call("app_info"), "app_info")) return 1;
    print_stage("started", session.pid());
    std::vector<std::string> ids;
    for (int i = 0; i < servers; ++i) {
      const Json transport = {{"transport", "stdio"},
                              {"command", "node"},
                              {"args", {everything.string(), "stdio"}},
                              {"envKeys", Json::array()}};
      const Json added = session.call("server_add", {{"name", "Everything " + std::to_string(i + 1)},
                                                     {"transport", transport},
                                                     {"secrets", Json::object()}});
      if (!ok(added, "server_add")) return 1;
      ids.push_back(added["ok"].value("id", ""));
    }
    for (const auto& id : ids) {
      if (!ok(session.call("server_connect", {{"id", id}}), "server_connect")) return 1;
    }
    print_stage("connected", session.pid());
    std::size_t items = 0;
    for (const auto& id : ids) {
      const Json catalog = session.call("server_catalog", {{"id", id}});
      if (!ok(catalog, "server_catalog")) return 1;
      for (const auto& [kind, list] : catalog["ok"].items()) items += list.is_array() ? list.size() : 0;
    }
    print_stage("catalogs listed", session.pid());
    std::printf("  %zu catalog entries in all\n", items);
    if (mappings) print_mappings(session.pid());
    status = session.finish() == 0 ? 0 : 1;
  }
  return status;
}
