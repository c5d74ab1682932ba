// What the local proxy adds to a tool call: the SDK's own Client calls the everything server's
// echo directly, through a byte relay (what a process in the path that sleeps between reads adds),
// through the proxy's per-server endpoint /mcp/<slug> and through the aggregate endpoint /mcp
// ("<slug>__echo"), in one run and against one upstream. The proxy runs in this
// process with its manager connected to that upstream, as the application runs it. Each round's
// N calls per target and phase are made in slices, and the four targets take turns slice by
// slice, so the machine's noise (which on a shared machine drifts within seconds) falls on all
// four alike, and one Node process holds the four clients, so they share its luck as well.
// Prints calls/s, p50 and p99 per target for N calls one after another and N calls with 16 in
// flight, and what the proxy costs: its calls/s over the direct ones, and the p50 it adds, over
// the direct calls and over the relayed ones.
// Usage: proxy_bench [calls per round (default 1000)] [rounds (default 6)]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/runtime.hpp"

#include "bench_support.hpp"
#include "byte_relay.hpp"
#include "everything_server.hpp"
#include "latency_stats.hpp"
#include "node_line_client.hpp"
#include "process_cpu.hpp"
#include "proxied_everything.hpp"

namespace {

using korvane::Json;
using korvane::bench::median;
using korvane::bench::percentile;
using korvane::bench::process_cpu_seconds;
using korvane::bench::source_dir;

constexpr int kWidth = 16;
constexpr int kWarmupCalls = 100;  // before a target's first slice
constexpr int kSlices = 5;         // per round and phase
// Before every later slice: the connections the phase uses are open again, and the JIT warm.
constexpr int kSliceWarmupSequential = 5;
constexpr int kSliceWarmupConcurrent = 2 * kWidth;

// bench/proxy_bench_client.mjs with one SDK client per target (URL and tool), all in one Node
// process and kept for every round.
class SdkClients {
 public:
  explicit SdkClients(const std::vector<std::pair<std::string, std::string>>& targets)
      : process_(arguments(targets)) {}

  // The next JSON line the client prints; none when it ended.
  std::optional<Json> read() { return process_.read(); }
  std::optional<std::string> why_not_ready() { return process_.why_not_ready(); }
  // `calls` calls to the target at `target` (in the order given) with `width` in flight after
  // `warmup` of their own: {"phase", "warmup"}.
  std::optional<Json> slice(std::size_t target, std::size_t calls, int width, int warmup) {
    if (!process_.write(Json{{"target", target}, {"calls", calls}, {"width", width}, {"warmup", warmup}}.dump()))
      return std::nullopt;
    return read();
  }

 private:
  static std::vector<std::string> arguments(const std::vector<std::pair<std::string, std::string>>& targets) {
    std::vector<std::string> args = {(source_dir() / "bench/proxy_bench_client.mjs").string()};
    for (const auto& [url, tool] : targets) {
      args.push_back(url);
      args.push_back(tool);
    }
    return args;
  }
  korvane::bench::NodeLineClient process_;
};

// One phase of one target over every round: calls/s per round (its slices' calls over their
// time), the latencies of all calls.
struct Samples {
  std::vector<double> rates;
  std::vector<double> latencies;
  std::size_t failures = 0;
  std::string error;
  std::size_t round_calls = 0;
  double round_seconds = 0;

  void add(const Json& phase) {
    const auto latencies_ms = phase.value("latencies", std::vector<double>{});
    round_seconds += phase.value("seconds", 0.0);
    round_calls += latencies_ms.size();
    latencies.insert(latencies.end(), latencies_ms.begin(), latencies_ms.end());
    failures += phase.value("failures", std::size_t{0});
    if (error.empty() && phase.contains("error") && phase["error"].is_string()) error = phase["error"];
  }
  void end_round() {
    rates.push_back(round_seconds > 0 ? double(round_calls) / round_seconds : 0);
    round_calls = 0;
    round_seconds = 0;
  }
  double per_second() const { return median(rates); }
  double p50() const { return percentile(latencies, 50); }
  double p99() const { return percentile(latencies, 99); }
};

struct Target {
  std::string label;
  std::string url;
  std::string tool;
  Samples sequential;
  Samples concurrent;
  Samples warmup;  // only its failures count
  // This process's processor time (user and system) during the target's slices, and the calls of
  // those slices (warm-ups included), per phase: sequential, concurrent.
  double cpu_seconds[2] = {0, 0};
  std::size_t calls[2] = {0, 0};
};

void print_phase(const char* title, const std::vector<Target>& targets, Samples Target::*phase, int rounds) {
  std::printf("%s (calls/s: median of %d rounds; p50, p99: all calls pooled)\n", title, rounds);
  for (const auto& t : targets) {
    const Samples& s = t.*phase;
    std::printf("  %-18s %9.0f calls/s  p50 %8.3f ms  p99 %8.3f ms%s\n", t.label.c_str(), s.per_second(), s.p50(),
                s.p99(), s.failures ? "  (some calls failed)" : "");
  }
  const Samples& direct = targets[0].*phase;
  const Samples& relayed = targets[1].*phase;
  for (std::size_t i = 1; i < targets.size(); ++i) {
    const Samples& s = targets[i].*phase;
    std::printf("  %-18s calls/s %.3fx direct, p50 %+.3f ms", (targets[i].label + ":").c_str(),
                direct.per_second() > 0 ? s.per_second() / direct.per_second() : 0, s.p50() - direct.p50());
    if (i > 1) {
      std::printf(";  %.3fx relayed, p50 %+.3f ms", relayed.per_second() > 0 ? s.per_second() / relayed.per_second() : 0,
                  s.p50() - relayed.p50());
    }
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t calls = argc > 1 ? std::size_t(std::max(1, std::atoi(argv[1]))) : 1000;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 6;
  if (argc > 3) {
    std::fprintf(stderr, "usage: proxy_bench [calls per round] [rounds]\n");
    return 2;
  }
  korvane::bench::EverythingServer upstream;

  korvane::Runtime runtime;  // as the application runs it
  auto started = korvane::bench::start_proxied_everything(runtime, upstream);
  if (!started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    return 1;
  }
  const korvane::bench::ProxiedEverything& proxied = *started;
  const std::string& slug = proxied.slug;

  korvane::bench::ByteRelay relay(upstream.port());
  if (relay.port() == 0) {
    std::fprintf(stderr, "the byte relay could not listen\n");
    return 1;
  }
  std::vector<Target> targets;
  targets.push_back({"direct", upstream.url(), "echo", {}, {}, {}});
  targets.push_back({"relay", korvane::bench::mcp_url(relay.port()), "echo", {}, {}, {}});
  targets.push_back({"/mcp/" + slug, proxied.server_url(), "echo", {}, {}, {}});
  targets.push_back({"/mcp", proxied.aggregate_url(), slug + "__echo", {}, {}, {}});
  const std::size_t slice_calls = std::max<std::size_t>(1, calls / kSlices);
  std::printf("proxy_bench: the SDK client calls the everything server's echo over streamable HTTP on 127.0.0.1;\n"
              "%zu calls per phase and round in %d slices that the targets take in turns, %d in flight when "
              "concurrent, %d warm-up calls before a target's first slice and %d or %d before the others, %d rounds\n",
              slice_calls * kSlices, kSlices, kWidth, kWarmupCalls, kSliceWarmupSequential, kSliceWarmupConcurrent,
              rounds);
  std::vector<std::pair<std::string, std::string>> client_targets;
  for (const auto& t : targets) {
    std::printf("  %-18s %s  tool %s\n", t.label.c_str(), t.url.c_str(), t.tool.c_str());
    client_targets.emplace_back(t.url, t.tool);
  }
  std::fflush(stdout);
  auto clients = std::make_unique<SdkClients>(client_targets);
  bool failed = false;
  if (const auto why = clients->why_not_ready()) {
    std::fprintf(stderr, "the SDK clients did not connect: %s\n", why->c_str());
    failed = true;
  }

  // Each slice starts with the next target, and every other round of turns the order turns round,
  // so each target runs as often first, and after each of the others: the server collects the
  // garbage of one target's calls during the next one's.
  struct Phase {
    Samples Target::*samples;
    int width;
    int slice_warmup;
    int index;
  };
  const Phase phases[] = {{&Target::sequential, 1, kSliceWarmupSequential, 0},
                          {&Target::concurrent, kWidth, kSliceWarmupConcurrent, 1}};
  std::size_t turn = 0;
  for (int r = 0; r < rounds && !failed; ++r) {
    for (const Phase& phase : phases) {
      for (int slice = 0; slice < kSlices && !failed; ++slice, ++turn) {
        const bool reversed = (turn / targets.size()) % 2 == 1;
        for (std::size_t k = 0; k < targets.size() && !failed; ++k) {
          const std::size_t step = (turn + k) % targets.size();
          const std::size_t index = reversed ? (targets.size() - step) % targets.size() : step;
          Target& t = targets[index];
          const int warmup = r == 0 && slice == 0 ? kWarmupCalls : phase.slice_warmup;
          const double cpu_before = process_cpu_seconds();
          auto answer = clients->slice(index, slice_calls, phase.width, warmup);
          t.cpu_seconds[phase.index] += process_cpu_seconds() - cpu_before;
          t.calls[phase.index] += slice_calls + std::size_t(warmup);
          if (!answer || !answer->contains("phase")) {
            std::fprintf(stderr, "\nthe SDK client of %s did not report its figures\n", t.label.c_str());
            failed = true;
            break;
          }
          (t.*phase.samples).add((*answer)["phase"]);
          t.warmup.add(answer->value("warmup", Json::object()));
        }
      }
    }
    if (failed) break;
    std::printf("round %d:", r + 1);
    for (auto& t : targets) {
      t.sequential.end_round();
      t.concurrent.end_round();
      std::printf("  %s %.0f / %.0f calls/s", t.label.c_str(), t.sequential.rates.back(), t.concurrent.rates.back());
    }
    std::printf("  (sequential / %d in flight)\n", kWidth);
    std::fflush(stdout);
  }

  if (!failed) {
    print_phase("sequential", targets, &Target::sequential, rounds);
    print_phase(("concurrent, " + std::to_string(kWidth) + " in flight").c_str(), targets, &Target::concurrent, rounds);
    std::printf("processor time of this process per call (user and system, all rounds, warm-ups included)\n");
    const auto per_call = [](double seconds, std::size_t calls) { return calls ? seconds / double(calls) * 1e6 : 0.0; };
    for (const auto& t : targets)
      std::printf("  %-18s %8.1f us sequential  %8.1f us %d in flight\n", t.label.c_str(),
                  per_call(t.cpu_seconds[0], t.calls[0]), per_call(t.cpu_seconds[1], t.calls[1]), kWidth);
  }
  for (const auto& t : targets) {
    for (const auto& [phase, s] : {std::pair{"sequential", &t.sequential}, std::pair{"concurrent", &t.concurrent},
                                   std::pair{"warm-up", &t.warmup}}) {
      if (s->failures == 0) continue;
      std::fprintf(stderr, "%s, %s: %zu calls failed, the first with: %s\n", t.label.c_str(), phase, s->failures,
                   s->error.c_str());
      failed = true;
    }
  }

  clients.reset();  // they say goodbye while the proxy still answers
  korvane::bench::stop_proxied_everything(runtime, proxied);
  return failed ? 1 : 0;
}
