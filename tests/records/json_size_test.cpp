/*
 * Checks that `json_holds_at_least` weighs a whole tree against a byte bound, which a long text,
 * long keys or many small elements can each reach.
 */
#include <gtest/gtest.h>

#include <string>

#include "records/json_size.hpp"

namespace korvane {
namespace {

TEST(JsonSize, ALargeTreeIsFoundLargeAndASmallOneIsNot) {
  Json wide = Json::array();
  // One tree serves two rows: its 100000 numbers reach a bound of 1000 but not one of 10 million.
  for (int i = 0; i < 100000; ++i) wide.push_back(i);
  const struct {
    const char* what;
    Json value;
    std::size_t bytes;
    bool large;
  } cases[] = {
      {"a short text", "abc", 100, false},
      {"one long text", std::string(200, 'x'), 100, true},
      {"keys count", Json{{std::string(60, 'k'), 1}, {std::string(60, 'l'), 2}}, 100, true},
      {"a deep small tree", Json::parse(R"({"a":[{"b":[1,2,{"c":"d"}]}]})"), 100, false},
      {"a wide array of numbers", wide, 1000, true},
      {"the same under a large bound", wide, 10'000'000, false},
      {"null", nullptr, 1, true},
  };
  for (const auto& c : cases) EXPECT_EQ(json_holds_at_least(c.value, c.bytes), c.large) << c.what;
}

}  // namespace
}  // namespace korvane
