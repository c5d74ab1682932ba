// Token counts against js-tiktoken, run by Node on the same corpus.
#include <gtest/gtest.h>

#include <sstream>

#include "catalog/node_texts.hpp"
#include "catalog/token_corpus.hpp"
#include "catalog/tokens.hpp"
#include "records/json_text.hpp"

namespace korvane {
namespace {

TEST(TokensReference, CountsEqualJsTiktokenOnAVariedCorpus) {
  std::vector<std::string> texts = testing::token_corpus();
  std::string all;
  // The joined text also covers pieces and merges that reach across the boundary between two
  // texts.
  for (const auto& t : texts) all += t;
  texts.push_back(all);

  std::istringstream lines(testing::run_node_on_texts("tests/catalog/token_counts.mjs", texts));
  std::size_t checked = 0;
  // Counts are matched to texts by position, and reading stops at the first output that is not a
  // number.
  for (std::uint64_t expected; lines >> expected; ++checked) {
    // Extra counts would index past the last text.
    ASSERT_LT(checked, texts.size());
    EXPECT_EQ(count_tokens(texts[checked]), expected) << "text " << checked << ": " << write_compact(Json(texts[checked]));
  }
  // Catches empty output too, where the loop compares nothing.
  EXPECT_EQ(checked, texts.size()) << "the reference script printed too few counts";
}

}  // namespace
}  // namespace korvane
