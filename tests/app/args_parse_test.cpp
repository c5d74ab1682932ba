/*
 * Checks how split_command_line cuts a line into words by shell quoting rules, and that an open
 * quote is an error. Nothing is expanded: `$HOME`, `~` and `*.txt` come back as typed.
 */
#include <gtest/gtest.h>

#include "app/args_parse.hpp"

namespace korvane {
namespace {

struct SplitCase {
  const char* input;
  std::vector<std::string> words;
};

TEST(AppArgsParse, SplitsLikeAShellWithoutExpanding) {
  // A `#` opens a comment only where a word would start: `a#b` stays whole, and in `''#x` the
  // empty quotes have already begun the word. A carriage return does not separate words.
  const SplitCase cases[] = {
      {"", {}},
      {"   \t\n ", {}},
      {"npx -y pkg", {"npx", "-y", "pkg"}},
      {"  lead  trail  ", {"lead", "trail"}},
      {"a 'b c'", {"a", "b c"}},
      {R"(say "she said \"hi\"")", {"say", "she said \"hi\""}},
      {"a #comment here", {"a"}},
      {"a #comment\nb", {"a", "b"}},
      {"a#b", {"a#b"}},
      {"''#x", {"#x"}},
      {"a\\ b", {"a b"}},
      {"a\\\nb", {"ab"}},
      {"\\\n a", {"a"}},
      {"end\\", {"end\\"}},
      {"'$HOME' ~ *.txt $PATH", {"$HOME", "~", "*.txt", "$PATH"}},
      {R"("\$ \` \\ \n")", {"$ ` \\ \\n"}},
      {"\"a\\\nb\"", {"ab"}},
      {"'' \"\"", {"", ""}},
      {"x''y", {"xy"}},
      {"pre'mid'\"post\"", {"premidpost"}},
      {"'a\\b'", {"a\\b"}},
      {"line\r\nnext", {"line\r", "next"}},
      {"é ✓", {"é", "✓"}},
  };
  for (const auto& c : cases) {
    auto words = split_command_line(c.input);
    ASSERT_TRUE(words) << c.input;
    EXPECT_EQ(*words, c.words) << c.input;
  }
}

TEST(AppArgsParse, OpenQuotesFail) {
  // The third input ends in a backslash inside double quotes and still reports the quote, while
  // `end\` above is accepted.
  for (const char* input : {"'open", "\"open", "a \"b\\", "ok 'x' \"y"}) {
    auto words = split_command_line(input);
    ASSERT_FALSE(words) << input;
    EXPECT_EQ(words.error(), "missing closing quote");
  }
}

}  // namespace
}  // namespace korvane
