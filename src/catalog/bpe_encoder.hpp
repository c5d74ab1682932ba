#pragma once
// Counts o200k_base tokens: the pre-split, then byte-pair merging of each piece by rank.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "catalog/rank_table.hpp"

namespace korvane::o200k {

class BpeEncoder {
 public:
  explicit BpeEncoder(RankTable ranks) : ranks_(std::move(ranks)) {}

  // The encoder over the embedded vocabulary; fails when the embedded data is inconsistent.
  static std::expected<std::unique_ptr<const BpeEncoder>, std::string> build();

  // Ordinary encoding: texts that spell special tokens are counted as the text they are.
  std::uint64_t count(std::string_view text) const;

  // Tokens of one piece of the pre-split; public for tests of the merge.
  std::size_t count_piece(const unsigned char* p, std::size_t n, const unsigned char* readable_end) const;

 private:
  std::size_t merge_short(const unsigned char* p, std::size_t n, const unsigned char* readable_end) const;
  std::size_t merge_long(const unsigned char* p, std::size_t n, const unsigned char* readable_end) const;

  RankTable ranks_;
};

}  // namespace korvane::o200k
