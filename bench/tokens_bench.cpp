// Throughput of count_tokens on a large tool catalog against the JavaScript o200k_base tokenizers.
// Usage: tokens_bench [--ours-only] [megabytes (default 12)] [passes (default 3)]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "catalog/node_texts.hpp"
#include "catalog/tokens.hpp"
#include "records/json_text.hpp"
#include "tool_catalog.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// One tokenizer's figures. The tokens and checksum cover one pass over the texts, so they stay
// comparable whatever the number of passes.
struct Result {
  std::string name;
  std::uint64_t tokens = 0;
  std::uint64_t checksum = 0;
  double seconds = 0;
};

// The same checksum as the Node script: sum of count x (index mod 1000003 + 1), mod 1000000007.
Result count_ours(const std::vector<std::string>& texts, int passes) {
  Result r{"korvane count_tokens"};
  // Up to 200 texts are counted untimed first, so that first-use costs stay out of the timed
  // passes.
  for (std::size_t i = 0; i < texts.size() && i < 200; ++i) static_cast<void>(korvane::count_tokens(texts[i]));
  // A huge starting value lets the first pass's time replace it in the std::min below.
  r.seconds = 1e30;
  for (int p = 0; p < passes; ++p) {
    std::uint64_t total = 0, checksum = 0;
    const auto start = Clock::now();
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const std::uint64_t n = korvane::count_tokens(texts[i]);
      total += n;
      // The weight starts at 1, so the first text counts too, and it makes the order matter:
      // counts 3, 5 give 13 but 5, 3 give 11, though both total 8. Reducing at each step keeps the
      // sum small enough for 64 bits.
      checksum = (checksum + n * (i % 1000003 + 1)) % 1000000007;
    }
    r.seconds = std::min(r.seconds, std::chrono::duration<double>(Clock::now() - start).count());
    r.tokens = total;
    r.checksum = checksum;
  }
  return r;
}

// One Node run counts all the texts and writes a JSON object per line for each tokenizer. Parsing
// without exceptions turns other output into a discarded value, which the is_object test skips. An
// empty result means that no tokenizer reported.
std::vector<Result> count_reference(const std::vector<std::string>& texts, int passes) {
  const std::string output =
      korvane::testing::run_node_on_texts("bench/tokens_reference.mjs", texts, std::to_string(passes));
  std::vector<Result> results;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    const auto j = korvane::Json::parse(line, nullptr, false);
    if (!j.is_object()) continue;
    results.push_back({j.value("name", ""), j.value("tokens", std::uint64_t{0}), j.value("checksum", std::uint64_t{0}),
                       j.value("seconds", 0.0)});
  }
  return results;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const bool ours_only = !args.empty() && args[0] == "--ours-only";
  // Erasing the flag moves the numbers to the front: "--ours-only 4 5" leaves 4 megabytes and 5
  // passes. The flag is recognised only in first place.
  if (ours_only) args.erase(args.begin());
  const double megabytes = args.size() > 0 ? std::atof(args[0].c_str()) : 12.0;
  // Text that is not a number reads as 0 and becomes 1, since without a pass the time would stay
  // at its starting value.
  const int passes = args.size() > 1 ? std::max(1, std::atoi(args[1].c_str())) : 3;

  const auto build_start = Clock::now();
  korvane::warm_tokenizer();
  const double build_ms = std::chrono::duration<double, std::milli>(Clock::now() - build_start).count();

  // The size asked for is a minimum, so the rates below use the bytes really generated.
  const auto texts = korvane::bench::tool_catalog_texts(static_cast<std::size_t>(megabytes * 1e6), 20240601);
  std::size_t bytes = 0;
  for (const auto& t : texts) bytes += t.size();
  const double mb = static_cast<double>(bytes) / 1e6;
  std::printf("catalog: %zu tools, %.2f MB of counted text; encoder built in %.1f ms; best of %d passes\n",
              texts.size(), mb, build_ms, passes);

  const Result ours = count_ours(texts, passes);
  if (ours_only) {
    std::printf("%s: %llu tokens, %.1f MB/s\n", ours.name.c_str(), static_cast<unsigned long long>(ours.tokens),
                mb / ours.seconds);
    return 0;
  }
  // Shows the catalog line before the wait for the Node run.
  std::fflush(stdout);
  const std::vector<Result> others = count_reference(texts, passes);
  if (others.empty()) {
    std::fprintf(stderr, "the reference tokenizers did not run (node and tests/peers/node_modules needed)\n");
    // Status 2 tells a missing reference apart from differing counts, which give 1.
    return 2;
  }

  std::printf("\n%-24s %12s %10s %10s %s\n", "tokenizer", "tokens", "MB/s", "ours is", "counts");
  std::printf("%-24s %12llu %10.1f %10s %s\n", ours.name.c_str(), static_cast<unsigned long long>(ours.tokens),
              mb / ours.seconds, "", "");
  bool all_agree = true;
  double fastest = 0;
  std::string fastest_name;
  for (const auto& r : others) {
    const bool agree = r.tokens == ours.tokens && r.checksum == ours.checksum;
    all_agree = all_agree && agree;
    const double rate = mb / r.seconds;
    if (rate > fastest) fastest = rate, fastest_name = r.name;
    // Time ratio over the same texts: 0.6 s against our 0.2 s prints 3.00x.
    std::printf("%-24s %12llu %10.1f %9.2fx %s\n", r.name.c_str(), static_cast<unsigned long long>(r.tokens), rate,
                r.seconds / ours.seconds, agree ? "agree" : "DIFFER");
  }
  const double ratio = (mb / ours.seconds) / fastest;
  std::printf("\nfastest reference: %s at %.1f MB/s; ours %.2fx of it (target 2x): %s; counts %s\n",
              fastest_name.c_str(), fastest, ratio, ratio >= 2.0 ? "met" : "NOT met",
              all_agree ? "identical" : "DIFFER");
  // Only the counts decide the status; a missed speed target is printed but still exits with 0.
  return all_agree ? 0 : 1;
}
