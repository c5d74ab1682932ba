// Time of listing a server of many tools through our client (list_catalog over a child-process
// connection, token estimates included) against the SDK's own Client listing the same tools from
// the same server, in the same run. A client that only cuts the answers into lines, asking for
// each page once the one before has come, gives the server's own time for pages asked one at a
// time; ours asks for the next page while it reads a page, so the server's work and ours overlap.
// Usage: catalog_bench [tools (default 10000)] [passes (default 5)] [page size (default 0: one page)]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "catalog/catalog_listing.hpp"
#include "catalog/node_texts.hpp"
#include "catalog/peer_page_fetcher.hpp"
#include "catalog/tokens.hpp"
#include "mcp_client/stdio_connect.hpp"
#include "records/json_text.hpp"
#include "runtime/runtime.hpp"

#include "bench_support.hpp"

namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using korvane::Json;

using korvane::bench::run_on;
using korvane::bench::source_dir;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Every tools/list page through the connection's page fetcher: the wire and JSON parsing, no
// catalog.
asio::awaitable<std::size_t> list_raw_pages(korvane::PeerHandle peer, std::size_t* bytes) {
  const korvane::PageFetcher fetch = korvane::peer_page_fetcher(std::move(peer));
  std::size_t tools = 0;
  std::optional<std::string> cursor;
  do {
    auto page = co_await fetch("tools/list", cursor);
    if (!page) {
      std::fprintf(stderr, "tools/list failed: %s\n", page.error().message().c_str());
      co_return 0;
    }
    tools += (*page)["tools"].size();
    if (bytes) *bytes += korvane::write_compact(*page).size();
    auto next = page->find("nextCursor");
    cursor = next != page->end() && next->is_string() ? std::optional(next->get<std::string>()) : std::nullopt;
  } while (cursor);
  co_return tools;
}

struct Listed {
  std::size_t tools = 0;
  std::uint64_t tokens = 0;
  double drop_ms = 0;  // releasing the catalog afterwards
};

// One list_catalog; `end` is when it answered. The catalog is dropped here, on the runtime thread,
// as the application drops it once written: dropped on the main thread, its blocks would go back
// to the runtime thread's heap across threads, to be collected at the start of the next pass (some
// 20 ms for 10,000 tools), a cost the application never pays.
asio::awaitable<std::expected<Listed, korvane::ServiceError>> list_once(korvane::PeerHandle peer,
                                                                        Clock::time_point& end) {
  auto catalog = co_await korvane::list_catalog(korvane::peer_page_fetcher(std::move(peer)));
  end = Clock::now();
  if (!catalog) co_return std::unexpected(std::move(catalog.error()));
  Listed listed{catalog->tools.size(), catalog->total_tokens};
  { const korvane::Catalog dropped = std::move(*catalog); }
  listed.drop_ms = ms_since(end);
  co_return listed;
}

// The best time of one of the Node clients of bench/ (the SDK's Client, the floor client).
std::optional<double> node_client_ms(const char* script, const std::string& tools, const std::string& page_size,
                                     int passes) {
  const std::string output =
      korvane::testing::run_node_script(script, tools + " " + page_size + " " + std::to_string(passes));
  const auto line = Json::parse(output, nullptr, false);
  if (!line.is_object() || !line.contains("best_ms")) return std::nullopt;
  return line["best_ms"].get<double>();
}

void print_time(const char* what, double ms, std::optional<double> floor_ms) {
  std::printf("%-46s %10.1f ms", what, ms);
  if (floor_ms) std::printf("  (%+.1f ms on the line cutter's)", ms - *floor_ms);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  const std::string tools = argc > 1 ? argv[1] : "10000";
  const int passes = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const std::string page_size = argc > 3 ? argv[3] : "0";

  korvane::warm_tokenizer();  // the program warms the encoder at start-up, before any catalog
  korvane::Runtime runtime;  // as the application runs it
  auto manager = std::make_shared<korvane::McpManager>();
  const std::string server = (source_dir() / "bench/catalog_server.mjs").string();
  auto service =
      run_on(runtime, korvane::connect_stdio_service(manager, "bench", "node", {server, tools, page_size}, {}));
  if (!service) {
    std::fprintf(stderr, "could not start the server: %s\n", service.error().to_string().c_str());
    return 2;
  }
  const korvane::PeerHandle peer = (*service)->peer();

  std::size_t bytes = 0;
  const std::size_t listed = run_on(runtime, list_raw_pages(peer, &bytes));  // warm-up, and the size
  double raw_best = 1e30;
  for (int p = 0; p < passes; ++p) {
    const auto start = Clock::now();
    run_on(runtime, list_raw_pages(peer, nullptr));
    raw_best = std::min(raw_best, ms_since(start));
  }

  std::uint64_t tokens = 0;
  double catalog_best = 1e30;
  double drop_best = 1e30;
  for (int p = 0; p <= passes; ++p) {  // the first pass is a warm-up
    const auto start = Clock::now();
    Clock::time_point end;
    auto catalog = run_on(runtime, list_once(peer, end));
    const double ms = std::chrono::duration<double, std::milli>(end - start).count();
    if (!catalog) {
      std::fprintf(stderr, "list_catalog failed: %s\n", catalog.error().message().c_str());
      return 2;
    }
    if (catalog->tools != listed) {
      std::fprintf(stderr, "list_catalog gave %zu tools, the server has %zu\n", catalog->tools, listed);
      return 1;
    }
    tokens = catalog->tokens;
    if (p > 0) catalog_best = std::min(catalog_best, ms);
    if (p > 0) drop_best = std::min(drop_best, catalog->drop_ms);
  }
  run_on(runtime, (*service)->cancel_and_wait());

  std::printf("server: %zu tools (%llu tokens), %.2f MB of tools/list JSON, page size %s; best of %d passes\n",
              listed, static_cast<unsigned long long>(tokens), static_cast<double>(bytes) / 1e6,
              page_size == "0" ? "all" : page_size.c_str(), passes);
  std::fflush(stdout);
  const auto sdk = node_client_ms("bench/catalog_sdk_client.mjs", tools, page_size, passes);
  const auto floor_ms = node_client_ms("bench/catalog_floor_client.mjs", tools, page_size, passes);
  if (!sdk || !floor_ms) {
    std::fprintf(stderr, "the Node clients did not run (node and tests/peers/node_modules needed)\n");
    return 2;
  }
  std::printf("%-46s %10.1f ms\n", "a client that only cuts lines, page after page", *floor_ms);
  print_time("our tools/list pages (connection only)", raw_best, floor_ms);
  print_time("our list_catalog (all kinds, token estimates)", catalog_best, floor_ms);
  print_time("SDK Client listTools, same server", *sdk, floor_ms);
  std::printf("%-46s %10.1f ms\n", "(after list_catalog: dropping its catalog)", drop_best);
  std::printf("\nlist_catalog: %.2fx the SDK client's time; our pages %.2fx faster than the SDK client's\n",
              catalog_best / *sdk, *sdk / raw_best);
  return 0;
}
