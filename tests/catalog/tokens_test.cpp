// count_tokens, the fallback, the one-time build and the counted text of catalog items.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "catalog/bpe_encoder.hpp"
#include "catalog/lazy_token_encoder.hpp"
#include "catalog/tokens.hpp"

namespace korvane {
namespace {

// Notice up to the cause. The tests below append the build error and a newline and compare the
// whole captured stderr, so a change of wording in the encoder has to be repeated here.
const std::string kFallbackNotice = "tokens: failed to build o200k_base encoder, falling back to chars/4: ";

TEST(TokensCount, CountsOrdinaryTextAndSpelledSpecialTokens) {
  struct Case {
    std::string text;
    std::uint64_t tokens;
  };
  const Case cases[] = {
      {"", 0},
      {"hello world", 2},
      {"It's 12345", 4},
      {"     ", 1},
      // A spelled special token is its characters, not the one special token.
      {"<|endoftext|>", 7},
      {R"({"description":"d","inputSchema":{"type":"object"},"name":"n"})", 17},
  };
  for (const auto& c : cases) EXPECT_EQ(count_tokens(c.text), c.tokens) << c.text;
}

TEST(TokensCount, BytesThatAreNotUtf8AreCountedNotRejected) {
  // Each stray byte is a token of its own; nothing is dropped.
  EXPECT_EQ(count_tokens("\xff"), 1u);
  // The exact count depends on which neighbouring bytes merge, so only a lower bound is checked.
  // The last two bytes are a three-byte sequence cut short.
  EXPECT_GE(count_tokens("ab\xff\xfe\xc3 cd \xe2\x82"), 4u);
  EXPECT_EQ(estimate_by_characters("\xff\xfe\xc3"), 1u);
}

TEST(TokensFallback, CountsCharactersNotBytes) {
  struct Case {
    std::string text;
    std::uint64_t estimate;
  };
  // The values fit characters / 4 rounded down, plus one: 7 gives 2, 8 gives 3, and empty text
  // gives 1. Counting bytes would give 3 for the three nine-byte characters and 5 for the four
  // emoji (16 bytes).
  const Case cases[] = {
      {"", 1},
      {"1234567", 2},
      {"12345678", 3},
      {"\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97", 1},  // three characters of three bytes each
      {"\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xf0\x9f\x98\x80", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(estimate_by_characters(c.text), c.estimate) << c.text;
}

TEST(TokensFallback, FailedBuildWritesOneNoticeAndIsNeverRetried) {
  int builds = 0;
  // The return type is spelled out because deduction from the body would give only
  // std::unexpected, without the encoder type.
  LazyTokenEncoder encoder([&]() -> std::expected<std::unique_ptr<const o200k::BpeEncoder>, std::string> {
    ++builds;
    return std::unexpected(std::string("vocabulary unreadable"));
  });
  ::testing::internal::CaptureStderr();
  // The first count triggers the build, after stderr capture has begun. Empty text tells the two
  // paths apart: the fallback answers 1, the real encoder 0.
  EXPECT_EQ(encoder.count(""), 1u);
  EXPECT_EQ(encoder.count("12345678"), 3u);
  EXPECT_EQ(encoder.get(), nullptr);
  // Comparing the whole capture proves that the three calls above wrote a single notice between
  // them.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), kFallbackNotice + "vocabulary unreadable\n");
  EXPECT_EQ(builds, 1);
}

TEST(TokensFallback, BuilderThatThrowsFallsBackWithItsMessage) {
  // An explicit return type is needed here too, since a body that only throws would deduce void.
  LazyTokenEncoder encoder([]() -> std::expected<std::unique_ptr<const o200k::BpeEncoder>, std::string> {
    throw std::runtime_error("out of memory");
  });
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(encoder.count("abcd"), 2u);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), kFallbackNotice + "out of memory\n");
}

TEST(TokensFallback, InconsistentVocabularyIsABuildFailure) {
  struct Case {
    std::string bytes;
    std::string lengths;
    std::string error;
  };
  // A table is the token bytes run together plus one length byte per token, and the rank is the
  // position. These 256 one-byte tokens give byte b the rank b, the base that each non-empty case
  // damages in one way.
  std::string all_bytes;
  for (int b = 0; b < 256; ++b) all_bytes += static_cast<char>(b);
  const std::string ones(256, '\1');
  // The extra "a" is token 256 but repeats rank 97. Dropping the first byte leaves byte 0 without
  // a rank. A final length of 2 with no bytes left runs past the end, while "ab" without a length
  // leaves two bytes unclaimed.
  const Case cases[] = {
      {"", "", "the token table is empty"},
      {all_bytes + "a", ones + '\1', "rank 256 repeats the bytes of an earlier token"},
      {all_bytes.substr(1), ones.substr(1), "byte 0 has no rank"},
      {all_bytes, ones + '\2', "the token bytes end before the last token"},
      {all_bytes + "ab", ones, "the token bytes do not match the token lengths"},
  };
  for (const auto& c : cases) {
    auto table = o200k::RankTable::from(c.bytes, c.lengths);
    // Fatal on purpose: reading error() from a table that was built would be undefined.
    ASSERT_FALSE(table.has_value());
    EXPECT_EQ(table.error(), c.error);
  }
  // Here both strings agree: 258 bytes and 257 lengths, with "ab" as rank 256.
  auto table = o200k::RankTable::from(all_bytes + "ab", ones + '\2');
  ASSERT_TRUE(table.has_value());
  const o200k::BpeEncoder tiny(std::move(*table));
  EXPECT_EQ(tiny.count("abab ab"), 4u);  // "ab" "ab" " " "ab": the split, then merges by rank
}

TEST(TokensGuard, CallersDuringTheBuildWaitAndTheBuildRunsOnce) {
  std::atomic<int> builds{0};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> started;
  // The builder reports that it has begun, then blocks until the test releases it. A second run
  // would also throw at set_value, because a promise can be satisfied only once.
  LazyTokenEncoder encoder([&] {
    ++builds;
    started.set_value();
    released.wait();
    return o200k::BpeEncoder::build();
  });
  std::vector<std::future<std::uint64_t>> counts;
  counts.push_back(std::async(std::launch::async, [&] { return encoder.count("hello world"); }));
  // The other seven callers start only once the first is inside the build, so they arrive while it
  // is in progress.
  started.get_future().wait();
  for (int i = 0; i < 7; ++i) {
    counts.push_back(std::async(std::launch::async, [&] { return encoder.count("hello world"); }));
  }
  // Nobody may answer early, not even with the fallback. This must stay a non-fatal check:
  // returning before the release would hang, since futures from std::async wait for their task
  // when destroyed.
  for (auto& c : counts) EXPECT_EQ(c.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  release.set_value();
  // 2 is the real encoder's count. The fallback would give 11 / 4 + 1 = 3.
  for (auto& c : counts) EXPECT_EQ(c.get(), 2u);
  EXPECT_EQ(builds.load(), 1);
}

TEST(TokensGuard, WarmUpThreadBuildsTheSharedEncoder) {
  ASSERT_TRUE(start_token_warmup().has_value());
  std::vector<std::thread> threads;
  std::atomic<std::uint64_t> total{0};
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { total += count_tokens("hello world"); });
  for (auto& t : threads) t.join();
  // Four threads at 2 tokens each. Falling back would make it 12.
  EXPECT_EQ(total.load(), 8u);
}

TEST(TokensItemText, CountedTextOfEachKind) {
  const Json schema = Json::parse(R"({"type":"object"})");
  const Json nested = Json::parse(R"({"type":"object","properties":{"b":{"type":"string"},"a":{"description":"x\ty\u0001\u001fé"}}})");
  const Json uri = "file:///a.txt";
  const Json arguments = Json::parse(R"([{"required":true,"name":"city"}])");
  const Json not_text = 42;
  struct Case {
    ItemKind kind;
    std::string name;
    std::optional<std::string> description;
    // The input schema for tools, the argument list for prompts and the URI for resources and
    // templates. Null leaves the member out.
    const Json* value;
    std::string text;
  };
  // An absent description and an empty one differ: absent drops the JSON member or the line, empty
  // keeps it, so the resource text then ends in a newline. A URI that is not a string is written
  // as its JSON text, here 42.
  const Case cases[] = {
      {ItemKind::Tools, "n", "d", &schema, R"({"description":"d","inputSchema":{"type":"object"},"name":"n"})"},
      {ItemKind::Tools, "n", std::nullopt, &schema, R"({"inputSchema":{"type":"object"},"name":"n"})"},
      {ItemKind::Tools, "n", "", &schema, R"({"description":"","inputSchema":{"type":"object"},"name":"n"})"},
      {ItemKind::Tools, "t\"q\\", "line\nbreak", &nested,
       "{\"description\":\"line\\nbreak\",\"inputSchema\":{\"properties\":{\"a\":{\"description\":"
       "\"x\\ty\\u0001\\u001f\xc3\xa9\"},\"b\":{\"type\":\"string\"}},\"type\":\"object\"},\"name\":\"t\\\"q\\\\\"}"},
      {ItemKind::Prompts, "p", "d", &arguments, R"({"arguments":[{"name":"city","required":true}],"description":"d","name":"p"})"},
      {ItemKind::Prompts, "p", "d", nullptr, R"({"description":"d","name":"p"})"},
      {ItemKind::Prompts, "p", std::nullopt, nullptr, R"({"name":"p"})"},
      {ItemKind::Resources, "n", std::nullopt, &uri, "file:///a.txt\nn"},
      {ItemKind::Resources, "n", "", &uri, "file:///a.txt\nn\n"},
      {ItemKind::Templates, "n", "d", &uri, "file:///a.txt\nn\nd"},
      {ItemKind::Templates, "n", std::nullopt, &not_text, "42\nn"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(item_counted_text(c.kind, c.name, c.description, c.value), c.text);
    EXPECT_EQ(item_token_estimate(c.kind, c.name, c.description, c.value), count_tokens(c.text));
  }
}

}  // namespace
}  // namespace korvane
