#include <gtest/gtest.h>

#include <string>

#include "http/percent_decoding.hpp"

namespace korvane {
namespace {

TEST(HttpPercentDecoding, DecodesWhatItCanAndKeepsTheRest) {
  struct Case {
    std::string text;
    std::string decoded;
  };
  const Case cases[] = {
      {"", ""},
      {"plain-slug_1.x~", "plain-slug_1.x~"},
      {"a%2Fb", "a/b"},
      {"%41%62", "Ab"},
      {"%e2%82%AC", "\xE2\x82\xAC"},
      {"%00", std::string(1, '\0')},
      {"%FF", "\xFF"},  // bytes, not text: reading them as UTF-8 is the caller's step
      {"100%", "100%"},
      {"%4", "%4"},
      {"%zz", "%zz"},
      {"%%41", "%A"},
      {"%2", "%2"},
      {"+%2B", "++"},  // a plus is a plus here; query values turn it into a blank themselves
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percent_decode(c.text), c.decoded) << c.text;
  }
}

}  // namespace
}  // namespace korvane
