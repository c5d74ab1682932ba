/*
 * Checks how saved inputs and flags are read from JSON, written back and matched by server, kind
 * and item. The tables push text through a reader and, when it succeeds, through the matching
 * writer, so an expected string is either `ok:` with the rewritten record or `err:` with the exact
 * message. Separate tests call the flag readers on parsed values, where an over-long array is
 * reported differently than from text.
 */
#include <gtest/gtest.h>

#include "record_test_support.hpp"
#include "records/flag.hpp"
#include "records/saved_input.hpp"

namespace korvane {
namespace {

using testing::ReadCase;

class RecordsSavedInputValues : public ::testing::TestWithParam<ReadCase> {};
TEST_P(RecordsSavedInputValues, ReadsOrFails) {
  EXPECT_EQ(testing::outcome_from_text(GetParam().input, read_saved_input, write_saved_input), GetParam().expected);
}
// Members left out take empty or zero defaults, the unknown `extra` is dropped, and an array fills
// members in written order. argsJson is carried as plain text, so the broken `not json {` comes
// back unchanged. createdMs must be an unsigned integer: -5 fails on its value, while 1.0 fails on
// its type although it is whole.
INSTANTIATE_TEST_SUITE_P(
    Table, RecordsSavedInputValues,
    ::testing::Values(
        ReadCase{"{}", R"(ok:{"id":"","serverId":"","kind":"","item":"","name":"","argsJson":"","createdMs":0})"},
        ReadCase{R"({"argsJson":"not json {","createdMs":17,"extra":[1]})",
                 R"(ok:{"id":"","serverId":"","kind":"","item":"","name":"","argsJson":"not json {","createdMs":17})"},
        ReadCase{R"(["i","s","tools","echo","n","{}",5])",
                 R"(ok:{"id":"i","serverId":"s","kind":"tools","item":"echo","name":"n","argsJson":"{}","createdMs":5})"},
        ReadCase{R"({"createdMs":-5})", "err:invalid value: integer `-5`, expected u64"},
        ReadCase{R"({"createdMs":1.0})", "err:invalid type: floating point `1.0`, expected u64"},
        ReadCase{R"({"id":1})", "err:invalid type: integer `1`, expected a string"},
        ReadCase{R"({"id":"a","id":"b"})", "err:duplicate field `id`"},
        ReadCase{"true", "err:invalid type: boolean `true`, expected struct SavedInput"}));

// What `{}` reads and writes back as: both snapshots appear as null instead of being left out, and
// includes is written with its four switches off.
constexpr const char* kEmptyFlag =
    R"({"serverId":"","kind":"","item":"","note":"","includes":{"description":false,"schema":false,"input":false,"response":false},"inputSnapshot":null,"responseSnapshot":null})";

class RecordsFlagValues : public ::testing::TestWithParam<ReadCase> {};
TEST_P(RecordsFlagValues, ReadsOrFails) {
  EXPECT_EQ(testing::outcome_from_text(GetParam().input, read_flag, write_flag), GetParam().expected);
}
// null is a valid snapshot but is refused for note and includes, which may be absent yet not null.
// A short array such as `[true]` sets description and leaves the other three switches false. From
// text, an eighth element after the seven known ones is reported as trailing characters.
INSTANTIATE_TEST_SUITE_P(
    Table, RecordsFlagValues,
    ::testing::Values(
        ReadCase{"{}", std::string("ok:") + kEmptyFlag},
        ReadCase{R"({"inputSnapshot":null,"responseSnapshot":"r","includes":[true]})",
                 R"(ok:{"serverId":"","kind":"","item":"","note":"","includes":{"description":true,"schema":false,"input":false,"response":false},"inputSnapshot":null,"responseSnapshot":"r"})"},
        ReadCase{R"(["s","tools","x","look"])",
                 R"(ok:{"serverId":"s","kind":"tools","item":"x","note":"look","includes":{"description":false,"schema":false,"input":false,"response":false},"inputSnapshot":null,"responseSnapshot":null})"},
        ReadCase{R"(["s","k","i","n",{},null,null,"eighth"])", "err:trailing characters"},
        ReadCase{R"({"inputSnapshot":3})", "err:invalid type: integer `3`, expected a string"},
        ReadCase{R"({"includes":null})", "err:invalid type: null, expected struct FlagIncludes"},
        ReadCase{R"({"includes":{"schema":"yes"}})", "err:invalid type: string \"yes\", expected a boolean"},
        ReadCase{R"({"note":null})", "err:invalid type: null, expected a string"}));

// Read as a parsed value, an array that is one element too long is reported with its full count,
// 8.
TEST(RecordsFlag, ArrayOfEightFromValueNamesLength) {
  auto flag = read_flag(as_ordered(Json::parse(R"(["s","k","i","n",{},null,null,"x"])")), JsonSource::Value);
  ASSERT_FALSE(flag);
  EXPECT_EQ(flag.error(), "invalid length 8, expected fewer elements in array");
}

// Three of the four elements are enough, and response then stays false.
TEST(RecordsFlagIncludes, ArgumentForms) {
  auto seq = read_flag_includes(as_ordered(Json::parse("[true,false,true]")), JsonSource::Value);
  ASSERT_TRUE(seq);
  EXPECT_EQ(*seq, (FlagIncludes{true, false, true, false}));
  auto text = read_flag_includes(as_ordered(Json::parse("\"all\"")), JsonSource::Value);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "invalid type: string \"all\", expected struct FlagIncludes");
  auto five = read_flag_includes(as_ordered(Json::parse("[true,true,true,true,true]")), JsonSource::Value);
  ASSERT_FALSE(five);
  EXPECT_EQ(five.error(), "invalid length 5, expected fewer elements in array");
}

TEST(RecordsFlag, IdentityIsByteExact) {
  Flag flag{"s", "tools", "x", "", {}, std::nullopt, std::nullopt};
  EXPECT_TRUE(flag.has_identity("s", "tools", "x"));
  EXPECT_FALSE(flag.has_identity("s", "tools", "X"));
  EXPECT_FALSE(flag.has_identity("s", "Tools", "x"));
  EXPECT_FALSE(flag.has_identity("s ", "tools", "x"));
}

SavedInput input(std::string id, std::string server, std::string item, std::uint64_t created) {
  return SavedInput{std::move(id), std::move(server), "tools", std::move(item), "label", "{}", created};
}

// The three matches carry times 30, 10 and 20, so the expected B, A, C is the stored order;
// sorting by time would give A, C, B. The near misses differ in letter case, a trailing space or
// the server.
TEST(RecordsSavedInput, QueryMatchesExactlyInStoredOrder) {
  std::vector<SavedInput> stored{
      input("B", "s1", "x", 30), input("other-item", "s1", "X", 1), input("A", "s1", "x", 10),
      input("space", "s1", "x ", 1), input("other-server", "s2", "x", 1), input("C", "s1", "x", 20),
  };
  auto found = query_saved_inputs(stored, "s1", "tools", "x");
  std::vector<std::string> ids;
  for (const auto& f : found) ids.push_back(f.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"B", "A", "C"}));
  EXPECT_TRUE(query_saved_inputs(stored, "s1", "prompts", "x").empty());
  EXPECT_TRUE(query_saved_inputs({}, "s1", "tools", "x").empty());
  EXPECT_EQ(stored.size(), 6u);
}

}  // namespace
}  // namespace korvane
