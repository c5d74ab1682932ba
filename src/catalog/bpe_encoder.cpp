#include "catalog/bpe_encoder.hpp"

#include <algorithm>
#include <functional>
#include <vector>

#include "catalog/o200k_split.hpp"

namespace korvane::o200k {
namespace {

constexpr std::uint32_t kNone = RankTable::kNone;
// Pieces up to this length merge with repeated scans of a small array, which beats a heap
// until the quadratic scan starts to dominate.
constexpr std::size_t kShortPiece = 128;

}  // namespace

std::expected<std::unique_ptr<const BpeEncoder>, std::string> BpeEncoder::build() {
  auto ranks = RankTable::from_generated();
  if (!ranks) return std::unexpected(std::move(ranks.error()));
  return std::make_unique<const BpeEncoder>(std::move(*ranks));
}

std::uint64_t BpeEncoder::count(std::string_view text) const {
  const auto* readable_end = reinterpret_cast<const unsigned char*>(text.data()) + text.size();
  std::uint64_t total = 0;
  for_each_piece(text, [&](const unsigned char* p, std::size_t n) { total += count_piece(p, n, readable_end); });
  return total;
}

std::size_t BpeEncoder::count_piece(const unsigned char* p, std::size_t n, const unsigned char* readable_end) const {
  if (n == 1 || ranks_.find(p, n, readable_end) != kNone) return 1;
  if (n == 2) return 2;  // every single byte is a token
  return n <= kShortPiece ? merge_short(p, n, readable_end) : merge_long(p, n, readable_end);
}

// Merges the adjacent pair of lowest rank, the leftmost of equals, until no pair is a token;
// part i holds its start and the rank of itself joined with part i + 1.
std::size_t BpeEncoder::merge_short(const unsigned char* p, std::size_t n, const unsigned char* readable_end) const {
  std::uint32_t start[kShortPiece + 1];
  std::uint32_t rank[kShortPiece + 1];
  std::size_t parts = n;  // start[parts] is the end of the piece
  for (std::size_t i = 0; i + 1 < n; ++i) {
    start[i] = static_cast<std::uint32_t>(i);
    rank[i] = ranks_.find(p + i, 2, readable_end);
  }
  start[n - 1] = static_cast<std::uint32_t>(n - 1);
  rank[n - 1] = kNone;
  start[n] = static_cast<std::uint32_t>(n);

  const auto joined_rank = [&](std::size_t i) {
    if (i + 2 > parts) return kNone;
    return ranks_.find(p + start[i], start[i + 2] - start[i], readable_end);
  };
  for (;;) {
    std::size_t best = 0;
    std::uint32_t best_rank = kNone;
    for (std::size_t i = 0; i + 1 < parts; ++i) {
      if (rank[i] < best_rank) best_rank = rank[i], best = i;
    }
    if (best_rank == kNone) return parts;
    // Part best absorbs part best + 1.
    std::copy(start + best + 2, start + parts + 1, start + best + 1);
    std::copy(rank + best + 2, rank + parts, rank + best + 1);
    --parts;
    rank[best] = joined_rank(best);
    if (best > 0) rank[best - 1] = joined_rank(best - 1);
  }
}

// The same merge order for long pieces (runs of spaces or symbols), with a heap of candidate
// pairs keyed by (rank, position) and a linked list of parts; stale heap entries are skipped.
std::size_t BpeEncoder::merge_long(const unsigned char* p, std::size_t n, const unsigned char* readable_end) const {
  std::vector<std::uint32_t> next(n), prev(n), rank(n, kNone);
  std::vector<std::uint64_t> heap;
  heap.reserve(n);
  const auto pair_rank = [&](std::uint32_t i) {
    // Parts are named by their first byte, so the part after j starts where the pair ends.
    const std::uint32_t j = next[i];
    if (j == n) return kNone;
    return ranks_.find(p + i, next[j] - i, readable_end);
  };
  const auto push = [&](std::uint32_t i) {
    if (rank[i] == kNone) return;
    heap.push_back((std::uint64_t{rank[i]} << 32) | i);
    std::push_heap(heap.begin(), heap.end(), std::greater<>());
  };
  for (std::uint32_t i = 0; i < n; ++i) {
    next[i] = i + 1;
    prev[i] = i == 0 ? static_cast<std::uint32_t>(n) : i - 1;
  }
  for (std::uint32_t i = 0; i + 1 < n; ++i) {
    rank[i] = ranks_.find(p + i, 2, readable_end);
    push(i);
  }
  std::size_t parts = n;
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), std::greater<>());
    const std::uint64_t top = heap.back();
    heap.pop_back();
    const auto i = static_cast<std::uint32_t>(top);
    // A part that was absorbed has rank kNone, and a part whose neighbour changed has a new rank.
    if (rank[i] != static_cast<std::uint32_t>(top >> 32)) continue;
    const std::uint32_t j = next[i];
    rank[j] = kNone;
    next[i] = next[j];
    if (next[j] != n) prev[next[j]] = i;
    --parts;
    rank[i] = pair_rank(i);
    push(i);
    if (prev[i] != n) {
      rank[prev[i]] = pair_rank(prev[i]);
      push(prev[i]);
    }
  }
  return parts;
}

}  // namespace korvane::o200k
