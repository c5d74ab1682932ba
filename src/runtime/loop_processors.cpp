#include "runtime/loop_processors.hpp"

#include <algorithm>

#include <spdlog/spdlog.h>

#include "platform/processor_affinity.hpp"

namespace korvane {
namespace {

// The processors of the highest top speed; every one when some speed is unknown (nothing tells
// the fast from the slow then).
std::vector<int> fastest(std::span<const ProcessorFacts> allowed) {
  std::vector<int> numbers;
  const bool all_known = std::ranges::all_of(allowed, [](const ProcessorFacts& p) { return p.top_khz.has_value(); });
  std::uint64_t top = 0;
  if (all_known) {
    for (const auto& p : allowed) top = std::max(top, *p.top_khz);
  }
  for (const auto& p : allowed) {
    if (!all_known || *p.top_khz == top) numbers.push_back(p.number);
  }
  std::ranges::sort(numbers);
  return numbers;
}

}  // namespace

std::vector<int> choose_loop_processors(std::span<const ProcessorFacts> allowed, std::optional<int> current) {
  if (allowed.size() < kFewestProcessorsForOwnLoop) return {};
  std::vector<int> candidates = fastest(allowed);
  // A single fast core (or too few) would tie the loop to one place: then any of the allowed.
  if (candidates.size() < kLoopProcessors) {
    candidates.clear();
    for (const auto& p : allowed) candidates.push_back(p.number);
    std::ranges::sort(candidates);
  }
  auto start = current ? std::ranges::find(candidates, *current) : candidates.end();
  if (start == candidates.end()) start = candidates.begin();
  const auto first = static_cast<std::size_t>(start - candidates.begin());
  std::vector<int> chosen;
  for (std::size_t i = 0; i < kLoopProcessors; ++i) chosen.push_back(candidates[(first + i) % candidates.size()]);
  std::ranges::sort(chosen);
  return chosen;
}

LoopProcessorsClaim::LoopProcessorsClaim() {
  std::vector<ProcessorFacts> allowed;
  for (const int number : allowed_processors()) allowed.push_back({number, processor_top_khz(number)});
  std::vector<int> chosen = choose_loop_processors(allowed, current_processor());
  if (chosen.empty()) return;
  if (!keep_this_thread_on(chosen)) {
    spdlog::debug("runtime: the event loop could not be kept to its own processors; it runs where the system puts it");
    return;
  }
  spdlog::debug("runtime: the event loop keeps to processors {} and {}", chosen.front(), chosen.back());
  reserve_processors(std::move(chosen));
  reserved_ = true;
}

LoopProcessorsClaim::~LoopProcessorsClaim() {
  if (reserved_) reserve_processors({});
}

}  // namespace korvane
