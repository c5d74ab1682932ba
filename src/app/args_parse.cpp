/*
 * Scans the text once, byte by byte, building the current word from plain, escaped and quoted
 * pieces and storing it when a separator or the end comes. Adjacent pieces join, so a"b c"'d' is
 * the one word ab cd. An unclosed quote returns the error and drops the words found before it.
 */
#include "app/args_parse.hpp"

namespace korvane {
namespace {

constexpr std::string_view kMissingQuote = "missing closing quote";

bool is_separator(char c) { return c == ' ' || c == '\t' || c == '\n'; }

}  // namespace

std::expected<std::vector<std::string>, std::string> split_command_line(std::string_view s) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;  // a word has started, possibly still empty ("")
  std::size_t i = 0;
  const std::size_t n = s.size();

  while (i < n) {
    const char c = s[i];
    if (is_separator(c)) {
      // The flag decides, not the word's length: '' is kept as an empty word, while a run of
      // spaces adds none.
      if (in_word) words.push_back(std::move(word));
      // A moved-from string holds an unspecified value, so it is emptied before the next word.
      word.clear();
      in_word = false;
      ++i;
    } else if (c == '#' && !in_word) {
      while (i < n && s[i] != '\n') ++i;
    } else if (c == '\\') {
      // A backslash with nothing after it stands for itself.
      if (i + 1 == n) {
        word += '\\';
        in_word = true;
        ++i;
      } else if (s[i + 1] == '\n') {
        i += 2;  // a line continuation: removed, the word (if any) goes on
      } else {
        word += s[i + 1];
        in_word = true;
        i += 2;
      }
    } else if (c == '\'') {
      const auto close = s.find('\'', i + 1);
      if (close == std::string_view::npos) return std::unexpected(std::string(kMissingQuote));
      word.append(s.substr(i + 1, close - i - 1));
      in_word = true;
      i = close + 1;
    } else if (c == '"') {
      in_word = true;
      ++i;
      for (;;) {
        if (i == n) return std::unexpected(std::string(kMissingQuote));
        const char d = s[i];
        if (d == '"') {
          ++i;
          break;
        }
        if (d != '\\') {
          word += d;
          ++i;
          continue;
        }
        if (i + 1 == n) return std::unexpected(std::string(kMissingQuote));
        const char e = s[i + 1];
        if (e == '"' || e == '$' || e == '`' || e == '\\') {
          word += e;
        } else if (e != '\n') {
          // Inside double quotes a backslash before any other character stays: "\d" gives both
          // characters, while an escaped line break adds nothing.
          word += '\\';
          word += e;
        }
        i += 2;
      }
    } else {
      word += c;
      in_word = true;
      ++i;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

}  // namespace korvane
