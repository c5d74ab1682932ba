// Token counts against js-tiktoken, run by Node on the same corpus.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "catalog/token_corpus.hpp"
#include "catalog/tokens.hpp"
#include "records/json_text.hpp"

namespace korvane {
namespace {

std::filesystem::path source_dir() {
  const char* dir = std::getenv("KORVANE_SOURCE_DIR");
  return dir ? std::filesystem::path(dir) : std::filesystem::path(KORVANE_TEST_SOURCE_DIR);
}

// Runs the Node script and returns its standard output.
std::string run_reference(const std::vector<std::string>& texts) {
  const auto dir = std::filesystem::temp_directory_path() / ("korvane-tokens-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir);
  const auto input = dir / "texts.json";
  {
    std::ofstream out(input, std::ios::binary);
    out << write_compact(Json(texts));
  }
  const std::string command = "node '" + (source_dir() / "tests/catalog/token_counts.mjs").string() + "' '" +
                              (source_dir() / "tests/peers").string() + "' '" + input.string() + "'";
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    pclose(pipe);
  }
  std::filesystem::remove_all(dir);
  return output;
}

TEST(TokensReference, CountsEqualJsTiktokenOnAVariedCorpus) {
  std::vector<std::string> texts = testing::token_corpus();
  std::string all;
  for (const auto& t : texts) all += t;
  texts.push_back(all);

  std::istringstream lines(run_reference(texts));
  std::size_t checked = 0;
  for (std::uint64_t expected; lines >> expected; ++checked) {
    ASSERT_LT(checked, texts.size());
    EXPECT_EQ(count_tokens(texts[checked]), expected) << "text " << checked << ": " << write_compact(Json(texts[checked]));
  }
  EXPECT_EQ(checked, texts.size()) << "the reference script printed too few counts";
}

}  // namespace
}  // namespace korvane
