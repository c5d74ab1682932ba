// Whether the runtime stays responsive while it lists a large catalog. The proxy runs in this
// process as the application runs it, in front of an everything server, and the same manager
// holds a child-process connection to bench/catalog_server.mjs with many tools. Under a steady load
// (an SDK client in one Node process pings through the proxy's endpoint for the everything server
// and calls its echo, each every few milliseconds; and the window's tool_call command calls the
// same echo on the manager's own connection as often) the catalog is listed the way the window's
// "server_catalog" command lists it, a few times one after the other, between two stretches of
// load alone. Each request is put outside or during the listings by its send time, on the
// monotonic clock both processes read. Prints per stream the count, p50, p99 and max latency
// outside and during the listings, each listing's time, and this process's processor time per
// second of each stretch. With "proxy" last, the listings go through the proxy instead: a second SDK
// client lists every tool of the aggregate endpoint /mcp, whose answer (the catalog's tools and
// the everything server's, merged) the proxy writes for it. With "json" or "sse" after that, the
// catalog server is reached over streamable HTTP (its answers as JSON bodies or on event streams)
// instead of as a child process.
// Usage: stall_bench [tools (default 10000)] [listings (default 3)] [interval ms (default 5)] [window|proxy]
//        [stdio|json|sse]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "catalog/tokens.hpp"
#include "commands/app_state.hpp"
#include "commands/catalog_command.hpp"
#include "commands/tool_run_commands.hpp"
#include "mcp_client/http_connect.hpp"
#include "mcp_client/stdio_connect.hpp"
#include "oauth/oauth_flows.hpp"
#include "proxy/proxy_state.hpp"
#include "proxy/route_table.hpp"
#include "records/json_text.hpp"
#include "runtime/runtime.hpp"
#include "support/temp_folder.hpp"

#include "bench_support.hpp"
#include "everything_server.hpp"
#include "latency_stats.hpp"
#include "node_line_client.hpp"
#include "process_cpu.hpp"
#include "proxied_everything.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC, as Node's process.hrtime
using korvane::Json;
using korvane::bench::run_on;
using korvane::bench::source_dir;

constexpr const char* kCatalogServerId = "catalog";
// The first requests open connections and warm the JIT: counted only when they fail. The peers
// answer their first second or so of calls with stalls of up to a second of their own (their JIT
// and first collections), which would count as outside the listings.
constexpr auto kWarmup = 1500ms;
constexpr auto kAlone = 2s;  // load alone before the listings and after them

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// One stream's answered requests, one of each per request: send time (ms since the origin), how
// far the send was behind its schedule (ms) and latency (ms).
struct StreamSamples {
  std::vector<double> sent;
  std::vector<double> late;
  std::vector<double> latencies;
  std::size_t failures = 0;
  std::string error;

  void fail(std::string why) {
    if (failures++ == 0) error = std::move(why);
  }
};

StreamSamples read_node_stream(const Json& stream) {
  StreamSamples samples;
  samples.sent = stream.value("sent", std::vector<double>{});
  samples.late = stream.value("late", std::vector<double>{});
  samples.latencies = stream.value("latencies", std::vector<double>{});
  samples.failures = stream.value("failures", std::size_t{0});
  if (stream.contains("error") && stream["error"].is_string()) samples.error = stream["error"];
  return samples;
}

// The window's tool_call command on the everything connection every `interval`, on the runtime,
// each spawned at its time whether or not the one before has been answered. A call's latency runs
// from its scheduled time, not from when the runtime got round to it: a runtime busy with a listing
// delays the start of a call as much as its answer, and both are what the window waits for. How
// late a call started is the runtime's own lag.
// Its tasks hold it, so a task the runtime drops late finds it still there.
class ScheduledToolCalls : public std::enable_shared_from_this<ScheduledToolCalls> {
 public:
  ScheduledToolCalls(korvane::AppState& state, Clock::time_point origin, Clock::duration interval)
      : state_(state), origin_(origin), interval_(interval) {}

  void start(const asio::any_io_executor& executor) {
    in_flight_ = 1;  // the ticker itself
    asio::co_spawn(executor, tick(shared_from_this(), executor), asio::detached);
  }
  // Stops sending and waits for every answer; false when they did not all come within `limit`.
  bool stop(Clock::duration limit) {
    stopping_ = true;
    std::unique_lock lock(mutex_);
    return done_.wait_for(lock, limit, [&] { return in_flight_ == 0; });
  }
  StreamSamples samples() {
    std::lock_guard lock(mutex_);
    return samples_;
  }

 private:
  // Ends the count of one task however it ends, so stop() never waits for a task that is gone.
  struct InFlight {
    std::shared_ptr<ScheduledToolCalls> calls;
    ~InFlight() {
      std::lock_guard lock(calls->mutex_);
      if (--calls->in_flight_ == 0) calls->done_.notify_all();
    }
  };

  static asio::awaitable<void> tick(std::shared_ptr<ScheduledToolCalls> self, asio::any_io_executor executor) {
    InFlight ticker{self};
    asio::steady_timer timer(executor);
    // A late wake-up finds the missed times in the past and spawns their calls at once.
    for (Clock::time_point due = Clock::now(); !self->stopping_; due += self->interval_) {
      {
        std::lock_guard lock(self->mutex_);
        ++self->in_flight_;
      }
      asio::co_spawn(executor, call(self, due, self->serial_++), asio::detached);
      timer.expires_at(due + self->interval_);
      co_await timer.async_wait(asio::use_awaitable);
    }
  }

  static asio::awaitable<void> call(std::shared_ptr<ScheduledToolCalls> self, Clock::time_point due,
                                    std::size_t serial) {
    InFlight counted{self};
    const auto began = Clock::now();
    const std::string message = "direct " + std::to_string(serial);
    const auto answer = co_await korvane::tool_call(self->state_, korvane::bench::ProxiedEverything::kServerId, "echo",
                                                    korvane::write_compact(Json{{"message", message}}),
                                                    "stall-bench-" + std::to_string(serial));
    const auto end = Clock::now();
    std::lock_guard lock(self->mutex_);
    StreamSamples& samples = self->samples_;
    if (!answer) {
      samples.fail(answer.error());
    } else if (answer->find("Echo: " + message) == std::string::npos) {
      samples.fail("unexpected answer: " + *answer);
    } else {
      samples.sent.push_back(ms_between(self->origin_, due));
      samples.late.push_back(ms_between(due, began));
      samples.latencies.push_back(ms_between(due, end));
    }
  }

  korvane::AppState& state_;
  const Clock::time_point origin_;
  const Clock::duration interval_;
  std::atomic<bool> stopping_ = false;
  std::size_t serial_ = 0;  // the ticker's own
  std::mutex mutex_;
  std::condition_variable done_;
  std::size_t in_flight_ = 0;  // under mutex_
  StreamSamples samples_;      // under mutex_
};

struct Listing {
  Clock::time_point start;
  Clock::time_point end;
  korvane::CommandResult text;
};

// What the window's "server_catalog" runs on the runtime: list the catalog, write its text (the
// catalog is dropped there, on the runtime thread), answer the text.
asio::awaitable<Listing> list_for_window(korvane::AppState& state) {
  Listing listing;
  listing.start = Clock::now();
  listing.text = co_await korvane::server_catalog(state, kCatalogServerId);
  listing.end = Clock::now();
  co_return listing;
}

struct Interval {
  double start_ms;
  double end_ms;
};

struct Figures {
  std::vector<double> latencies;
  std::vector<double> late;
};

struct Split {
  Figures outside;
  Figures during;
};

// Requests sent before `warmed_ms` are left out; the others are during when sent within a listing.
Split split_by_send_time(const StreamSamples& samples, const std::vector<Interval>& listings, double warmed_ms) {
  Split split;
  const std::size_t n = std::min({samples.sent.size(), samples.late.size(), samples.latencies.size()});
  for (std::size_t i = 0; i < n; ++i) {
    const double sent = samples.sent[i];
    if (sent < warmed_ms) continue;
    const bool during = std::any_of(listings.begin(), listings.end(),
                                    [&](const Interval& l) { return sent >= l.start_ms && sent <= l.end_ms; });
    Figures& figures = during ? split.during : split.outside;
    figures.latencies.push_back(samples.latencies[i]);
    figures.late.push_back(samples.late[i]);
  }
  return split;
}

double largest(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

void print_figures(const std::vector<double>& values, bool with_count) {
  if (with_count) std::printf("  %6zu", values.size());
  if (values.empty()) {
    std::printf(" %8s %8s %8s", "-", "-", "-");
    return;
  }
  std::printf(" %8.2f %8.2f %8.2f", korvane::bench::percentile(values, 50), korvane::bench::percentile(values, 99),
              largest(values));
}

// Processor time (user and system) over wall time, both in seconds, at one instant.
struct Mark {
  Clock::time_point wall;
  double cpu;
  static Mark now() { return {Clock::now(), korvane::bench::process_cpu_seconds()}; }
};

double cpu_per_second(const Mark& from, const Mark& to) {
  const double wall = ms_between(from.wall, to.wall) / 1e3;
  return wall > 0 ? (to.cpu - from.cpu) / wall : 0;
}

// The number of tools in a catalog text of the window; none when it is not one.
std::optional<std::size_t> catalog_tool_count(const std::string& text) {
  const auto catalog = Json::parse(text, nullptr, false);
  if (!catalog.is_object() || !catalog.contains("tools") || !catalog["tools"].is_array()) return std::nullopt;
  return catalog["tools"].size();
}

// A listing by the SDK client of the aggregate endpoint, timed here: its reply line stands for the
// catalog text.
Listing list_through_proxy(korvane::bench::NodeLineClient& lister) {
  Listing listing;
  listing.start = Clock::now();
  std::optional<Json> reply;
  if (lister.write("list")) reply = lister.read();
  listing.end = Clock::now();
  if (!reply) {
    listing.text = std::unexpected(std::string("the listing SDK client ended"));
  } else if (reply->contains("error")) {
    listing.text = std::unexpected(reply->value("error", std::string("?")));
  } else {
    listing.text = reply->dump();
  }
  return listing;
}

std::optional<std::size_t> catalog_tool_count_of_lister(const std::string& reply) {
  const auto parsed = Json::parse(reply, nullptr, false);
  if (!parsed.is_object() || !parsed.contains("tools") || !parsed["tools"].is_number_unsigned()) return std::nullopt;
  return parsed["tools"].get<std::size_t>();
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t tools = argc > 1 ? std::size_t(std::max(1, std::atoi(argv[1]))) : 10000;
  const int listings = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const double interval_ms = argc > 3 ? std::max(0.1, std::atof(argv[3])) : 5.0;
  const std::string through = argc > 4 ? argv[4] : "window";
  const std::string catalog_over = argc > 5 ? argv[5] : "stdio";
  if (argc > 6 || (through != "window" && through != "proxy") ||
      (catalog_over != "stdio" && catalog_over != "json" && catalog_over != "sse")) {
    std::fprintf(stderr, "usage: stall_bench [tools] [listings] [interval ms] [window|proxy] [stdio|json|sse]\n");
    return 2;
  }
  const bool catalog_over_http = catalog_over != "stdio";
  const bool through_proxy = through == "proxy";
  const auto interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(interval_ms));
  const Clock::time_point origin = Clock::now();

  korvane::bench::EverythingServer upstream;
  korvane::warm_tokenizer();  // the program warms the encoder at start-up, before any catalog
  korvane::Runtime runtime;  // as the application runs it
  auto started = korvane::bench::start_proxied_everything(runtime, upstream);
  if (!started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    return 1;
  }
  const korvane::bench::ProxiedEverything& proxied = *started;
  // The commands' state around the benchmark's manager and proxy; nothing here is saved.
  korvane::testing::TempFolder data;
  korvane::AppState state(proxied.mcp, std::make_shared<korvane::OAuthFlows>(runtime.executor()), proxied.proxy,
                          data / "app_state.json", korvane::AppData{},
                          korvane::SecretStore{data / "secrets.enc", korvane::MasterKeys{}});
  const std::string catalog_server = (source_dir() / "bench/catalog_server.mjs").string();
  std::unique_ptr<korvane::testing::NodeProcess> http_catalog;
  std::expected<void, korvane::McpError> connected;
  if (catalog_over_http) {
    http_catalog = std::make_unique<korvane::testing::NodeProcess>(
        std::vector<std::string>{catalog_server, std::to_string(tools), "0", catalog_over});
    connected = http_catalog->ready()
                    ? run_on(runtime, korvane::connect_http(proxied.mcp, kCatalogServerId,
                                                            korvane::bench::mcp_url(http_catalog->port()), std::nullopt, {}))
                    : std::unexpected(korvane::McpError::protocol("the catalog server did not start"));
  } else {
    connected = run_on(runtime, korvane::connect_stdio(proxied.mcp, kCatalogServerId, korvane::testing::node_program(),
                                                       {catalog_server, std::to_string(tools)}, {}));
  }
  if (!connected) {
    std::fprintf(stderr, "could not start the catalog server: %s\n", connected.error().to_string().c_str());
    return 1;
  }

  std::printf("stall_bench: %zu tools of a server reached %s, listed %d times, %s; every %.1f ms\n"
              "  a ping and an echo call through %s (SDK client, one Node process), and\n"
              "  an echo call of the window's tool_call on the manager's own connection to the everything server\n"
              "  (%.0f requests/s, %.0f of them echo calls the everything server answers);\n"
              "  %.1f s of load alone before the listings and after them, the first %.1f s not counted\n",
              tools,
              catalog_over == "stdio"  ? "as a child process"
              : catalog_over == "json" ? "over streamable HTTP (JSON bodies)"
                                       : "over streamable HTTP (event streams)",
              listings, through_proxy ? ("by an SDK client through " + proxied.aggregate_url()).c_str()
                            : "as the window's server_catalog lists them",
              interval_ms, proxied.server_url().c_str(), 3 * 1000 / interval_ms, 2 * 1000 / interval_ms,
              std::chrono::duration<double>(kAlone).count(), std::chrono::duration<double>(kWarmup).count());
  std::fflush(stdout);

  auto client = std::make_unique<korvane::bench::NodeLineClient>(std::vector<std::string>{
      (source_dir() / "bench/stall_bench_client.mjs").string(), proxied.server_url(), std::to_string(interval_ms),
      std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(origin.time_since_epoch()).count())});
  if (const auto why = client->why_not_ready()) {
    std::fprintf(stderr, "the SDK client did not connect: %s\n", why->c_str());
    return 1;
  }

  std::unique_ptr<korvane::bench::NodeLineClient> lister;
  if (through_proxy) {
    // The catalog server joins the proxy's endpoints, as a server connected after the proxy started.
    auto routes = korvane::snapshot_proxy_routes(*proxied.proxy);
    routes.push_back({kCatalogServerId, "Catalog", "catalog",
                      std::string(catalog_over_http ? korvane::kTransportLabelHttp : korvane::kTransportLabelStdio),
                      std::string(korvane::kRouteConnected)});
    korvane::set_proxy_routes(*proxied.proxy, std::move(routes));
    lister = std::make_unique<korvane::bench::NodeLineClient>(
        std::vector<std::string>{(source_dir() / "bench/stall_bench_lister.mjs").string(), proxied.aggregate_url()});
    if (const auto why = lister->why_not_ready()) {
      std::fprintf(stderr, "the listing SDK client did not connect: %s\n", why->c_str());
      return 1;
    }
  }

  auto direct = std::make_shared<ScheduledToolCalls>(state, origin, interval);
  client->write("start");
  direct->start(runtime.executor());
  std::this_thread::sleep_for(kWarmup);
  const Mark warmed = Mark::now();
  std::this_thread::sleep_until(warmed.wall + kAlone);
  const Mark listings_start = Mark::now();
  std::vector<Interval> intervals;
  std::vector<double> listing_ms;
  std::optional<std::string> last_text;
  bool failed = false;
  for (int i = 0; i < listings; ++i) {
    Listing listing = through_proxy ? list_through_proxy(*lister) : run_on(runtime, list_for_window(state));
    intervals.push_back({ms_between(origin, listing.start), ms_between(origin, listing.end)});
    listing_ms.push_back(ms_between(listing.start, listing.end));
    if (!listing.text) {
      std::fprintf(stderr, "listing %d failed: %s\n", i + 1, listing.text.error().c_str());
      failed = true;
      break;
    }
    last_text = std::move(*listing.text);
  }
  const Mark listings_end = Mark::now();
  std::this_thread::sleep_until(listings_end.wall + kAlone);
  const Mark load_end = Mark::now();

  client->write("stop");
  const auto node_streams = client->read();
  if (!direct->stop(30s)) {
    std::fprintf(stderr, "the direct calls were not all answered within 30 s\n");
    failed = true;
  }
  if (!node_streams || !node_streams->contains("ping") || !node_streams->contains("call")) {
    std::fprintf(stderr, "the SDK client did not report its figures\n");
    return 1;
  }

  if (last_text) {
    const auto listed = through_proxy ? catalog_tool_count_of_lister(*last_text) : catalog_tool_count(*last_text);
    // Through the proxy the everything server's own tools are listed too.
    if (!listed || (through_proxy ? *listed < tools : *listed != tools)) {
      std::fprintf(stderr, "the catalog held %s tools, the server has %zu\n",
                   listed ? std::to_string(*listed).c_str() : "no list of", tools);
      failed = true;
    }
    if (!through_proxy) std::printf("catalog text: %.2f MB\n", double(last_text->size()) / 1e6);
    if (through_proxy && listed) std::printf("tools listed through the proxy: %zu\n", *listed);
  }
  for (std::size_t i = 0; i < listing_ms.size(); ++i) std::printf("listing %zu: %8.1f ms\n", i + 1, listing_ms[i]);

  const double warmed_ms = ms_between(origin, warmed.wall);
  const std::pair<const char*, StreamSamples> streams[] = {
      {"proxied ping", read_node_stream((*node_streams)["ping"])},
      {"proxied tools/call", read_node_stream((*node_streams)["call"])},
      {"direct tools/call", direct->samples()},
  };
  std::vector<Split> splits;
  for (const auto& [label, samples] : streams) splits.push_back(split_by_send_time(samples, intervals, warmed_ms));
  std::printf("\n%-20s  %-33s  %s\n", "latency, ms", "outside the listings", "during the listings");
  std::printf("%-20s  %6s %8s %8s %8s  %6s %8s %8s %8s\n", "", "count", "p50", "p99", "max", "count", "p50", "p99",
              "max");
  for (std::size_t i = 0; i < splits.size(); ++i) {
    std::printf("%-20s", streams[i].first);
    print_figures(splits[i].outside.latencies, true);
    print_figures(splits[i].during.latencies, true);
    std::printf("\n");
  }
  // The proxied requests' lag is the client's (its timers, its one thread); the direct calls' lag
  // is the runtime's (the time until it started the call).
  std::printf("\n%-20s  %-26s  %s\n", "sent late, ms", "outside the listings", "during the listings");
  std::printf("%-20s  %8s %8s %8s  %8s %8s %8s\n", "", "p50", "p99", "max", "p50", "p99", "max");
  for (std::size_t i = 0; i < splits.size(); ++i) {
    std::printf("%-20s ", streams[i].first);
    print_figures(splits[i].outside.late, false);
    std::printf(" ");
    print_figures(splits[i].during.late, false);
    std::printf("\n");
  }

  const double client_cpu = node_streams->value("cpu_per_second", 0.0);
  std::printf("\nprocessor time per second (user and system): this process %.3f s alone before, %.3f s during the "
              "listings, %.3f s alone after; the SDK client's process %.3f s over the run\n",
              cpu_per_second(warmed, listings_start), cpu_per_second(listings_start, listings_end),
              cpu_per_second(listings_end, load_end), client_cpu);
  // A timer a few milliseconds late is the machine's jitter; several intervals behind is a backlog.
  const bool client_behind = std::any_of(splits.begin(), splits.begin() + 2, [&](const Split& split) {
    return korvane::bench::percentile(split.outside.late, 99) > 4 * interval_ms;
  });
  if (client_behind) {
    std::printf("the SDK client did not keep to its schedule outside the listings: the proxied figures show its "
                "limits more than the proxy's (try a longer interval)\n");
  }

  for (const auto& [label, samples] : streams) {
    if (samples.failures == 0) continue;
    std::fprintf(stderr, "%s: %zu requests failed, the first with: %s\n", label, samples.failures,
                 samples.error.c_str());
    failed = true;
  }

  client.reset();  // it says goodbye while the proxy still answers
  lister.reset();
  (void)run_on(runtime, proxied.mcp->close_connection(kCatalogServerId));
  korvane::bench::stop_proxied_everything(runtime, proxied);
  return failed ? 1 : 0;
}
