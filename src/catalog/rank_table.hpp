#pragma once
// Byte string -> o200k_base rank, as an open-addressing table built once from the embedded data.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::o200k {

class RankTable {
 public:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

  // From the tables generated at build time.
  static std::expected<RankTable, std::string> from_generated();
  // From token bytes in rank order and one length byte per rank (0: no token of that rank). The
  // bytes are copied; from_generated reads the embedded ones where they lie.
  static std::expected<RankTable, std::string> from(std::string_view token_bytes, std::string_view lengths);

  // The rank of the n bytes at p, or kNone. Reads up to 8 bytes from p when they lie before
  // readable_end, which saves a copy for short keys.
  std::uint32_t find(const unsigned char* p, std::size_t n, const unsigned char* readable_end) const {
    // Merging asks for pairs of bytes most of all: they have a table of their own.
    if (n == 2) return pair_ranks_[p[0] | std::size_t{p[1]} << 8];
    if (n > max_length_) return kNone;
    const std::uint64_t head = load_head(p, n, readable_end);
    const std::uint32_t head4 = static_cast<std::uint32_t>(head);
    for (std::size_t i = hash(head, p, n) >> shift_;; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.rank_length == kFree) return kNone;
      if (slot.head4 == head4 && slot.rank_length >> kLengthShift == n) {
        const std::uint32_t rank = slot.rank_length & kRankMask;
        if (n <= 4 || same_bytes(token_bytes(rank) + 4, p + 4, n - 4, readable_end)) return rank;
      }
    }
  }

  std::size_t size() const { return offsets_.size(); }

 private:
  // Eight bytes a slot, the table up to seven eighths full, keep it at 2 MB for o200k_base: the
  // first four bytes of the token settle most probes without touching the token bytes, and a
  // probe's slots mostly share a cache line.
  static constexpr unsigned kLengthShift = 24;
  static constexpr std::uint32_t kRankMask = (std::uint32_t{1} << kLengthShift) - 1;
  static constexpr std::uint32_t kFree = 0xFFFFFFFFu;  // no rank has every bit set
  struct Slot {
    std::uint32_t head4;        // the first 4 bytes, zero-padded
    std::uint32_t rank_length;  // the rank in the low 24 bits, the length in the high 8
  };

  static std::uint64_t load_head(const unsigned char* p, std::size_t n, const unsigned char* readable_end) {
    std::uint64_t w = 0;
    if (readable_end - p >= 8) {
      std::memcpy(&w, p, 8);
      if (n < 8) w &= (std::uint64_t{1} << (8 * n)) - 1;
    } else {
      std::memcpy(&w, p, n < 8 ? n : 8);
    }
    return w;
  }

  const unsigned char* token_bytes(std::uint32_t rank) const {
    return reinterpret_cast<const unsigned char*>(bytes_.data()) + offsets_[rank];
  }

  // Compared inline, eight bytes at a time: most tokens are short, and a call to memcmp cost more
  // than the compare.
  bool same_bytes(const unsigned char* token, const unsigned char* p, std::size_t n,
                  const unsigned char* readable_end) const {
    const auto* token_end = reinterpret_cast<const unsigned char*>(bytes_.data()) + bytes_.size();
    for (; n >= 8; n -= 8, token += 8, p += 8) {
      std::uint64_t a = 0, b = 0;
      std::memcpy(&a, token, 8);
      std::memcpy(&b, p, 8);
      if (a != b) return false;
    }
    return n == 0 || load_head(token, n, token_end) == load_head(p, n, readable_end);
  }

  static std::uint64_t hash(std::uint64_t head, const unsigned char* p, std::size_t n) {
    std::uint64_t h = head ^ (n * 0x9E3779B97F4A7C15ull);
    for (std::size_t i = 8; i < n; i += 8) {
      std::uint64_t w = 0;
      std::memcpy(&w, p + i, n - i < 8 ? n - i : 8);
      h = (h ^ w) * 0xFF51AFD7ED558CCDull;
      h ^= h >> 32;
    }
    h *= 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 29);
  }

  static std::expected<RankTable, std::string> index(std::string_view token_bytes, std::string_view lengths,
                                                     std::unique_ptr<const std::string> owned);

  std::unique_ptr<const std::string> owned_bytes_;  // none when bytes_ views static data
  std::string_view bytes_;
  std::vector<std::uint32_t> offsets_;  // by rank, into bytes_
  std::vector<Slot> slots_;
  std::vector<std::uint32_t> pair_ranks_;  // by the two bytes' value, first byte low
  std::size_t mask_ = 0;
  unsigned shift_ = 0;
  std::size_t max_length_ = 0;
};

}  // namespace korvane::o200k
