/*
 * Turns token bytes laid end to end, plus one length byte per rank, into the lookup structure that
 * find probes. Both factories end in index, which walks the ranks in order, slices each token off
 * at a running offset and files it under its bytes. A table is returned only after the offsets and
 * the single-byte ranks check out; otherwise the caller gets a message.
 */
#include "catalog/rank_table.hpp"

#include <bit>

#include "catalog/o200k_tables.hpp"

namespace korvane::o200k {

std::expected<RankTable, std::string> RankTable::from_generated() {
  // The embedded bytes live as long as the program: no copy of them is kept in memory.
  return index(std::string_view(kTokenBytes, kTokenBytesSize), std::string_view(kTokenLengths, kRankCount), nullptr);
}

std::expected<RankTable, std::string> RankTable::from(std::string_view token_bytes, std::string_view lengths) {
  auto owned = std::make_unique<const std::string>(token_bytes);
  // The view points into the heap string, whose address stays the same when the unique_ptr moves
  // into the table, so bytes_ remains valid however often the table is moved.
  const std::string_view stable = *owned;
  return index(stable, lengths, std::move(owned));
}

std::expected<RankTable, std::string> RankTable::index(std::string_view token_bytes, std::string_view lengths,
                                                       std::unique_ptr<const std::string> owned) {
  if (lengths.empty()) return std::unexpected("the token table is empty");
  RankTable table;
  table.owned_bytes_ = std::move(owned);
  table.bytes_ = token_bytes;
  table.offsets_.resize(lengths.size());
  // Always more slots than ranks, so a probe in find meets a free slot and ends. Seven ranks give
  // 7 * 8 / 7 + 1 = 9, rounded up to 16 slots; shift_ is then 60, leaving the top four hash bits
  // as the index.
  const std::size_t slot_count = std::bit_ceil(lengths.size() * 8 / 7 + 1);
  // Keeps the highest rank at 0xFFFFFE, so even with length 255 no packed slot can equal kFree.
  if (lengths.size() > kRankMask) return std::unexpected("the token table has more ranks than a slot can hold");
  table.slots_.assign(slot_count, Slot{0, kFree});
  table.pair_ranks_.assign(std::size_t{1} << 16, kNone);
  table.mask_ = slot_count - 1;
  table.shift_ = 64 - static_cast<unsigned>(std::countr_zero(slot_count));

  std::size_t offset = 0;
  for (std::size_t rank = 0; rank < lengths.size(); ++rank) {
    const std::size_t n = static_cast<unsigned char>(lengths[rank]);
    // Recorded for an empty rank too, since offsets_ is indexed by rank.
    table.offsets_[rank] = static_cast<std::uint32_t>(offset);
    if (n == 0) continue;
    if (offset + n > token_bytes.size()) return std::unexpected("the token bytes end before the last token");
    const auto* p = reinterpret_cast<const unsigned char*>(table.bytes_.data()) + offset;
    const auto* readable_end = reinterpret_cast<const unsigned char*>(table.bytes_.data()) + table.bytes_.size();
    // Looks only among the ranks filed so far; max_length_ is raised after this, so a token longer
    // than all of them is new without a probe.
    if (table.find(p, n, readable_end) != kNone) {
      return std::unexpected("rank " + std::to_string(rank) + " repeats the bytes of an earlier token");
    }
    if (n == 2) {
      // find answers two-byte keys from this table alone, so they take no slot: bytes 0x61 0x62
      // land at index 0x6261.
      table.pair_ranks_[p[0] | std::size_t{p[1]} << 8] = static_cast<std::uint32_t>(rank);
    } else {
      std::size_t i = hash(load_head(p, n, readable_end), p, n) >> table.shift_;
      while (table.slots_[i].rank_length != kFree) i = (i + 1) & table.mask_;
      table.slots_[i] = Slot{static_cast<std::uint32_t>(load_head(p, n, readable_end)),
                             static_cast<std::uint32_t>(rank) | static_cast<std::uint32_t>(n) << kLengthShift};
    }
    if (n > table.max_length_) table.max_length_ = n;
    offset += n;
  }
  if (offset != token_bytes.size()) return std::unexpected("the token bytes do not match the token lengths");
  // Merging starts from single bytes, so every byte needs a rank of its own.
  for (unsigned b = 0; b < 256; ++b) {
    const unsigned char byte = static_cast<unsigned char>(b);
    if (table.find(&byte, 1, &byte + 1) == kNone) return std::unexpected("byte " + std::to_string(b) + " has no rank");
  }
  return table;
}

}  // namespace korvane::o200k
