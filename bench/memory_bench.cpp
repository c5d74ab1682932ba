// What the core holds in memory with several servers connected and their catalogs listed: the
// harness (the core behind a headless shell, as the window runs it) over a fresh data folder adds
// N stdio everything servers, connects each and lists its catalog, then its resident set size
// and peak are read from /proc. Figures are also printed right after start-up and after the
// connects, so the growth of each stage shows.
// With --mappings, the largest resident mappings at the end are listed too.
// Usage: memory_bench [servers (default 5)] [--mappings]
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "integration/harness_session.hpp"

#include "bench_support.hpp"

namespace {

using korvane::Json;
using korvane::bench::source_dir;
using korvane::integration::HarnessSession;

// VmRSS and VmHWM of a process in kB, from /proc/<pid>/status.
struct Resident {
  long rss_kb = -1;
  long peak_kb = -1;
};

Resident resident_of(pid_t pid) {
  Resident r;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") status >> r.rss_kb;
    if (key == "VmHWM:") status >> r.peak_kb;
    std::string rest;
    std::getline(status, rest);
  }
  return r;
}

void print_stage(const char* stage, pid_t pid) {
  const Resident r = resident_of(pid);
  std::printf("  %-34s RSS %7.1f MB   peak %7.1f MB\n", stage, double(r.rss_kb) / 1024, double(r.peak_kb) / 1024);
  std::fflush(stdout);
}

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
  std::fprintf(stderr, "%s failed: %s\n", what, answer.dump().c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  int servers = 5;
  bool mappings = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--mappings") {
      mappings = true;
    } else {
      servers = std::max(1, std::atoi(argv[i]));
    }
  }
  const auto everything = source_dir() / "tests/peers/node_modules/@modelcontextprotocol/server-everything/dist/index.js";
  char pattern[] = "/tmp/korvane-memory-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const std::filesystem::path data_home = pattern;
  int status = 0;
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
  std::filesystem::remove_all(data_home);
  return status;
}
