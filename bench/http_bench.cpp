// Tool calls over streamable HTTP through our client against the SDK's own Client, in one run and
// against one local server (bench/http_bench_server.mjs): N calls one after another, then N calls
// with 16 in flight. Prints calls/s, p50 and p99 latency of each, and the ratios ours/SDK.
// Usage: http_bench [calls (default 2000)] [json|sse (default json)] [concurrency (default 16)]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "mcp_client/http_connect.hpp"
#include "runtime/runtime.hpp"

#include "bench_support.hpp"

namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using korvane::Json;

// Made before the measured phases and left out of their figures; the same count is handed to the
// SDK client's script.
constexpr int kWarmupCalls = 200;

using korvane::bench::run_on;
using korvane::bench::source_dir;

// The figures of one run of calls, either measured here or read from the SDK client's output. For
// our own phases, calls counts only the successful ones, so failures lower the rate as well as
// being counted apart.
struct Phase {
  std::string name;
  std::size_t calls = 0;
  double seconds = 0;
  double p50_ms = 0;
  double p99_ms = 0;
  std::size_t failures = 0;
  double per_second() const { return seconds > 0 ? double(calls) / seconds : 0; }
};

// The same rank as the Node script: the value at floor(p% of n) in ascending order.
double percentile(std::vector<double> sorted, double p) {
  // Reached when every call of a phase failed; the percentiles then print as 0.
  if (sorted.empty()) return 0;
  std::sort(sorted.begin(), sorted.end());
  // With 2000 values, p50 reads index 1000 and p99 index 1980. The min keeps the index inside the
  // vector when p is 100.
  return sorted[std::min(sorted.size() - 1, std::size_t(p / 100.0 * double(sorted.size())))];
}

Phase summarise(std::string name, std::vector<double> latencies, double seconds, std::size_t failures) {
  // The size of latencies is the number of successes, since a failed call adds no entry.
  Phase phase{std::move(name), latencies.size(), seconds, 0, 0, failures};
  phase.p50_ms = percentile(latencies, 50);
  phase.p99_ms = percentile(latencies, 99);
  return phase;
}

// The Node server, which names its port ("port N") on its first output line.
class BenchServer {
 public:
  explicit BenchServer(const std::string& mode)
      : process_({(source_dir() / "bench/http_bench_server.mjs").string(), mode},
                 {.ready_limit = std::chrono::seconds(30)}) {}
  bool running() const { return process_.ready(); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(process_.port()) + "/mcp"; }

 private:
  korvane::testing::NodeProcess process_;
};

// The call number goes into the message so that timed_call can tell its own answer from another
// call's when many are in flight.
Json echo_call(std::size_t i) {
  return Json{{"name", "echo"}, {"arguments", {{"message", "call " + std::to_string(i)}}}};
}

// One call; its latency in milliseconds, or none when it failed or answered something else.
asio::awaitable<std::optional<double>> timed_call(korvane::PeerHandle peer, std::size_t i) {
  const auto start = Clock::now();
  auto result = co_await peer.request("tools/call", echo_call(i));
  // Taken before the answer is checked, so the comparison does not count towards the latency.
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (!result || (*result)["content"][0].value("text", "") != "call " + std::to_string(i)) co_return std::nullopt;
  co_return ms;
}

// Awaits each call before making the next, so one is in flight at a time. The total time covers
// failed calls too, although their latencies are left out.
asio::awaitable<Phase> sequential(korvane::PeerHandle peer, std::size_t calls) {
  std::vector<double> latencies;
  std::size_t failures = 0;
  const auto start = Clock::now();
  for (std::size_t i = 0; i < calls; ++i) {
    if (auto ms = co_await timed_call(peer, i)) {
      latencies.push_back(*ms);
    } else {
      ++failures;
    }
  }
  co_return summarise("sequential", std::move(latencies), std::chrono::duration<double>(Clock::now() - start).count(),
                      failures);
}

// What the workers of one concurrent phase have in common. The call counter is atomic and taken
// without the lock; the mutex guards latencies and failures, because workers may finish calls on
// different threads.
struct Shared {
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::vector<double> latencies;
  std::size_t failures = 0;
};

asio::awaitable<void> worker(korvane::PeerHandle peer, std::size_t calls, std::shared_ptr<Shared> shared) {
  // The post-increment gives each worker a number no other gets. Each worker stops on its first
  // number past the end, so with 2000 calls and 16 workers the counter finishes at 2016.
  for (std::size_t i = shared->next++; i < calls; i = shared->next++) {
    auto ms = co_await timed_call(peer, i);
    // Locked only after the await, and released at the end of the iteration, so the mutex is not
    // held while the coroutine is suspended.
    std::lock_guard lock(shared->mutex);
    if (ms) {
      shared->latencies.push_back(*ms);
    } else {
      ++shared->failures;
    }
  }
}

// `width` workers on the runtime take the next call number until `calls` are made.
Phase concurrent(korvane::Runtime& runtime, korvane::PeerHandle peer, std::size_t calls, int width) {
  auto shared = std::make_shared<Shared>();
  std::vector<std::future<void>> done;
  // The clock starts before the first worker is spawned, so the phase's time includes launching
  // them all.
  const auto start = Clock::now();
  for (int w = 0; w < width; ++w) {
    done.push_back(asio::co_spawn(runtime.executor(), worker(peer, calls, shared), asio::use_future));
  }
  // Blocks the calling thread until the worker has ended, and rethrows an exception that escaped
  // it. Once all are done, the shared results can be read without the lock.
  for (auto& d : done) d.get();
  return summarise("concurrent", std::move(shared->latencies),
                   std::chrono::duration<double>(Clock::now() - start).count(), shared->failures);
}

// Runs the SDK client as a child process and turns each JSON object it prints on a line into a
// Phase. If the pipe can't be opened the result is empty, which main reports as missing figures.
std::vector<Phase> run_sdk_client(const std::string& url, std::size_t calls, int width) {
  const std::string command = "node --no-warnings '" + (source_dir() / "bench/http_bench_sdk_client.mjs").string() + "' '" + url +
                              "' " + std::to_string(calls) + " " + std::to_string(width) + " " +
                              std::to_string(kWarmupCalls);
  std::vector<Phase> phases;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return phases;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe)) {
    // With exceptions turned off, text that isn't JSON parses to a discarded value, which the
    // object check then skips.
    auto j = Json::parse(buffer, nullptr, false);
    if (!j.is_object()) continue;
    phases.push_back(Phase{j.value("phase", ""), j.value("calls", std::size_t{0}), j.value("seconds", 0.0),
                           j.value("p50Ms", 0.0), j.value("p99Ms", 0.0), 0});
  }
  ::pclose(pipe);
  return phases;
}

void print_phase(const char* who, const Phase& p) {
  std::printf("  %-5s %-10s %6zu calls  %9.0f calls/s  p50 %7.3f ms  p99 %7.3f ms%s\n", who, p.name.c_str(), p.calls,
              p.per_second(), p.p50_ms, p.p99_ms, p.failures ? "  (some calls failed)" : "");
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that isn't a number, and max raises that to 1, so at least one call is
  // made.
  const std::size_t calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
  const std::string mode = argc > 2 ? argv[2] : "json";
  const int width = argc > 3 ? std::max(1, std::atoi(argv[3])) : 16;
  if (mode != "json" && mode != "sse") {
    std::fprintf(stderr, "usage: http_bench [calls] [json|sse] [concurrency]\n");
    return 2;
  }
  // Lives until main returns, because the SDK client connects to this same server after ours has
  // finished.
  BenchServer server(mode);
  if (!server.running()) {
    std::fprintf(stderr, "the benchmark server did not start (node and tests/peers/node_modules are needed)\n");
    return 1;
  }
  std::printf("streamable HTTP, %s replies, echo tool on 127.0.0.1; %zu calls per phase, %d in flight when "
              "concurrent, %d warm-up calls\n",
              mode.c_str(), calls, width, kWarmupCalls);

  korvane::Runtime runtime;
  auto manager = std::make_shared<korvane::McpManager>();
  auto service = run_on(runtime, korvane::connect_http_service(manager, "bench", server.url(), std::nullopt, {}));
  if (!service) {
    std::fprintf(stderr, "connect failed: %s\n", service.error().to_string().c_str());
    return 1;
  }
  auto peer = (*service)->peer();
  (void)run_on(runtime, sequential(peer, kWarmupCalls));
  // A braced list evaluates its elements in order, so the sequential phase is over before the
  // concurrent one starts.
  std::vector<Phase> ours = {run_on(runtime, sequential(peer, calls)), concurrent(runtime, peer, calls, width)};
  // Our connection is shut down before the SDK client starts, so the two don't compete during the
  // measurements.
  run_on(runtime, (*service)->cancel_and_wait());

  const auto sdk = run_sdk_client(server.url(), calls, width);
  bool failed = false;
  // Phases are paired by position, so the script has to print its sequential phase first and its
  // concurrent one second.
  for (std::size_t i = 0; i < ours.size(); ++i) {
    print_phase("ours", ours[i]);
    failed = failed || ours[i].failures > 0;
    if (i < sdk.size()) {
      print_phase("SDK", sdk[i]);
      // Above 1 means ours is better for calls/s, but worse for the latencies: 2.00x at p50 is
      // twice the SDK's wait.
      std::printf("  ratio ours/SDK: calls/s %.2fx, p50 %.2fx, p99 %.2fx\n", ours[i].per_second() / sdk[i].per_second(),
                  ours[i].p50_ms / sdk[i].p50_ms, ours[i].p99_ms / sdk[i].p99_ms);
    }
  }
  // Checked after the loop, so our own figures are printed even when the SDK's are missing.
  if (sdk.size() < ours.size()) {
    std::fprintf(stderr, "the SDK client did not report its figures\n");
    return 1;
  }
  return failed ? 1 : 0;
}
