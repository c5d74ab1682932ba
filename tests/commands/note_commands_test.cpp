/*
 * Sends note commands as JSON text and checks three things against each other: the "ok:" or "err:"
 * reply, the records in memory and the state file. Preloading fills memory without creating the
 * file, so a missing file afterwards proves that a command wrote nothing. The last test repeats
 * the edits with saving broken and expects memory to be unchanged.
 */
#include <chrono>

#include "commands/commands_fixture.hpp"

namespace korvane {
namespace {

using testing::CommandsFixture;
using testing::kFailedSave;

// Wall-clock milliseconds since the epoch, the unit of createdMs, so a reading before and one
// after a command bracket the time it stored.
std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

// Fixes server, item, name and arguments, so that records differ only in id, kind and time, which
// is what the list tests filter and sort on.
SavedInput saved(std::string id, std::string kind, std::uint64_t created) {
  return SavedInput{std::move(id), "s1", std::move(kind), "echo", "n", "{}", created};
}

// A flag with every include off and no snapshots, which is also what flag_set creates for a new
// target.
Flag flag(std::string item, std::string note) {
  return Flag{"s1", "tools", std::move(item), std::move(note), {}, std::nullopt, std::nullopt};
}

using CommandsSavedInputs = CommandsFixture;

TEST_F(CommandsSavedInputs, SaveAnswersTheRecordAndStoresTheTextsUnchanged) {
  const auto before = now_ms();
  // The name is empty and argsJson is cut-off JSON on purpose: both must be stored as typed,
  // without being checked or repaired.
  const std::string reply =
      invoke("input_save", R"({"serverId":"s1","kind":"tools","item":"echo","name":"","argsJson":"{not json"})");
  ASSERT_TRUE(reply.starts_with("ok:")) << reply;
  // Parsed into OrderedJson because the order of the keys in the reply is part of what is checked.
  const OrderedJson record = parse_json_text(reply.substr(3)).value();
  std::vector<std::string> keys;
  for (const auto& [key, value] : record.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "serverId", "kind", "item", "name", "argsJson", "createdMs"}));
  EXPECT_TRUE(testing::is_uuid_v4(record["id"].get<std::string>())) << reply;
  const auto created = record["createdMs"].get<std::uint64_t>();
  EXPECT_GE(created, before);
  EXPECT_LE(created, now_ms());
  const SavedInput expected{record["id"], "s1", "tools", "echo", "", "{not json", created};
  EXPECT_EQ(data_on_disk().saved_inputs, std::vector<SavedInput>{expected});
  // Dropping the three characters of "ok:" leaves the record's text, so the list must repeat the
  // saved record byte for byte.
  EXPECT_EQ(invoke("inputs_list", R"({"serverId":"s1","kind":"tools","item":"echo"})"),
            "ok:[" + reply.substr(3) + "]");
}

TEST_F(CommandsSavedInputs, ListIsNewestFirstAndKeepsStoredOrderForEqualTimes) {
  AppData data;
  // Record c falls out by its kind and f by its server, although they have the latest times. Of
  // the rest, b and d tie at 30 and keep their stored order, then come e at 20 and a at 10, giving
  // b, d, e, a.
  data.saved_inputs = {saved("a", "tools", 10), saved("b", "tools", 30), saved("c", "prompts", 50),
                       saved("d", "tools", 30), saved("e", "tools", 20)};
  data.saved_inputs.push_back(SavedInput{"f", "s2", "tools", "echo", "n", "{}", 99});
  preload(data);
  Json listed = answer("inputs_list", R"({"serverId":"s1","kind":"tools","item":"echo"})");
  std::vector<std::string> ids;
  for (const auto& entry : listed) ids.push_back(entry["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"b", "d", "e", "a"}));
  // An item without saved inputs gives an empty list, not an error.
  EXPECT_EQ(answer("inputs_list", R"({"serverId":"s1","kind":"tools","item":"other"})"), Json::array());
}

TEST_F(CommandsSavedInputs, RenameAndDeleteOfAnUnknownIdWriteNothing) {
  preload([&](AppData& d) { d.saved_inputs = {saved("a", "tools", 1)}; });
  // The two commands differ on an unknown id: renaming reports an error, while deleting succeeds
  // because the record is already gone.
  EXPECT_EQ(invoke("input_rename", R"({"id":"zz","name":"x"})"), "err:unknown saved input");
  EXPECT_EQ(invoke("input_delete", R"({"id":"zz"})"), "ok:null");
  EXPECT_FALSE(std::filesystem::exists(state_file));
  EXPECT_EQ(invoke("input_rename", R"({"id":"a","name":"renamed"})"), "ok:null");
  EXPECT_EQ(data_on_disk().saved_inputs.at(0).name, "renamed");
  EXPECT_EQ(invoke("input_delete", R"({"id":"a"})"), "ok:null");
  EXPECT_TRUE(data_on_disk().saved_inputs.empty());
}

using CommandsFlags = CommandsFixture;

TEST_F(CommandsFlags, SetChangesOnlyTheNoteAndCreatesWithDefaults) {
  EXPECT_EQ(invoke("flag_set", R"({"serverId":"s1","kind":"tools","item":"echo","note":"first"})"), "ok:null");
  EXPECT_EQ(data_on_disk().flags, (std::vector<Flag>{flag("echo", "first")}));
  // Adds includes and snapshots to the existing flag, so the next flag_set has something it could
  // wrongly reset.
  EXPECT_EQ(invoke("flag_set_includes", R"({"serverId":"s1","kind":"tools","item":"echo",
      "includes":{"schema":true,"response":true},"inputSnapshot":"in","responseSnapshot":"out"})"),
            "ok:null");
  EXPECT_EQ(invoke("flag_set", R"({"serverId":"s1","kind":"tools","item":"echo","note":"second"})"), "ok:null");
  // The second and fourth switches are schema and response. Keys left out of the request are
  // stored as false.
  const Flag expected{"s1", "tools", "echo", "second", {false, true, false, true}, "in", "out"};
  EXPECT_EQ(data_on_disk().flags, std::vector<Flag>{expected});
  EXPECT_EQ(invoke("flags_list", "{}"), "ok:[" + write_compact(write_flag(expected)) + "]");
}

TEST_F(CommandsFlags, SetIncludesCreatesWithAnEmptyNoteAndNullSnapshotsClear) {
  // No flag exists yet, so this call has to create one. Only input is sent, which sets the third
  // switch.
  EXPECT_EQ(invoke("flag_set_includes", R"({"serverId":"s1","kind":"tools","item":"echo",
      "includes":{"input":true},"inputSnapshot":"in","responseSnapshot":null})"),
            "ok:null");
  EXPECT_EQ(data_on_disk().flags.at(0), (Flag{"s1", "tools", "echo", "", {false, false, true, false}, "in", std::nullopt}));
  invoke("flag_set", R"({"serverId":"s1","kind":"tools","item":"echo","note":"kept"})");
  // An empty includes object turns all the switches off and null removes a snapshot, so the call
  // replaces both parts instead of merging them. The note is outside its reach and stays "kept".
  EXPECT_EQ(invoke("flag_set_includes", R"({"serverId":"s1","kind":"tools","item":"echo","includes":{},
      "inputSnapshot":null,"responseSnapshot":null})"),
            "ok:null");
  EXPECT_EQ(data_on_disk().flags, std::vector<Flag>{flag("echo", "kept")});
}

TEST_F(CommandsFlags, ClearRemovesDuplicatesAndAbsentTargetsWriteNothing) {
  // Two flags share the target echo, with another between them, so stopping at the first match
  // would leave "3" behind.
  preload([&](AppData& d) { d.flags = {flag("echo", "1"), flag("add", "2"), flag("echo", "3")}; });
  EXPECT_EQ(invoke("flag_clear", R"({"serverId":"s1","kind":"tools","item":"nothing"})"), "ok:null");
  EXPECT_FALSE(std::filesystem::exists(state_file));
  EXPECT_EQ(invoke("flag_clear", R"({"serverId":"s1","kind":"tools","item":"echo"})"), "ok:null");
  EXPECT_EQ(data_on_disk().flags, std::vector<Flag>{flag("add", "2")});
}

TEST_F(CommandsFlags, ClearAllWritesEvenAnEmptyList) {
  // Unlike clearing an absent target, clearing everything saves even when there was nothing to
  // remove, so the file appears.
  EXPECT_EQ(invoke("flags_clear_all", "{}"), "ok:null");
  EXPECT_TRUE(std::filesystem::exists(state_file));
  EXPECT_EQ(invoke("flags_list", "{}"), "ok:[]");
}

TEST_F(CommandsFlags, IncludesMustBeAnObjectOfBooleans) {
  // The string "yes" is not converted to a boolean. The arguments are refused as a whole, so no
  // flag is created on the way.
  EXPECT_TRUE(invoke("flag_set_includes", R"({"serverId":"s1","kind":"tools","item":"echo",
      "includes":{"schema":"yes"},"inputSnapshot":null,"responseSnapshot":null})")
                  .starts_with("err:invalid args `includes` for command `flag_set_includes`"));
  EXPECT_TRUE(data_in_memory().flags.empty());
}

// Every editing command: a failed write answers the state file's error and leaves the records
// in memory exactly as they were, so a later save cannot write a change the user was told failed.
TEST(CommandsNoteFailedSaves, EveryEditIsUndone) {
  // flag_set and flag_set_includes appear twice, once for an existing flag and once for a new one,
  // because undoing a change and undoing an append are different work. Rename and delete aim at b,
  // the middle of three records, so an undo that puts it back at the end would be caught.
  const std::vector<std::pair<const char*, const char*>> edits{
      {"input_save", R"({"serverId":"s1","kind":"tools","item":"echo","name":"n","argsJson":"{}"})"},
      {"input_rename", R"({"id":"b","name":"other"})"},
      {"input_delete", R"({"id":"b"})"},
      {"flag_set", R"({"serverId":"s1","kind":"tools","item":"echo","note":"changed"})"},
      {"flag_set", R"({"serverId":"s1","kind":"tools","item":"new","note":"appended"})"},
      {"flag_set_includes", R"({"serverId":"s1","kind":"tools","item":"echo","includes":{"schema":true},
          "inputSnapshot":"x","responseSnapshot":null})"},
      {"flag_set_includes", R"({"serverId":"s1","kind":"prompts","item":"p","includes":{},
          "inputSnapshot":null,"responseSnapshot":null})"},
      {"flag_clear", R"({"serverId":"s1","kind":"tools","item":"echo"})"},
      {"flags_clear_all", "{}"},
  };
  for (const auto& [name, args] : edits) {
    SCOPED_TRACE(name);
    // Each edit gets its own fixture, so no failure can affect the next one. TestBody is pure
    // virtual in GoogleTest and needs an empty body here. GoogleTest does not run this object, so
    // its SetUp is not called.
    struct Probe : CommandsFixture {
      void TestBody() override {}
    } probe;
    AppData loaded;
    loaded.saved_inputs = {saved("a", "tools", 1), saved("b", "tools", 2), saved("c", "tools", 3)};
    // The duplicate echo flags make flag_clear remove the first and the third entry, and both must
    // return to their places.
    loaded.flags = {flag("echo", "1"), flag("add", "2"), flag("echo", "3")};
    probe.preload(loaded);
    probe.break_state_saves();
    EXPECT_EQ(probe.invoke(name, args), "err:" + std::string(kFailedSave));
    // Compares the whole application data, order included, and not just the record that was
    // edited.
    EXPECT_EQ(probe.data_in_memory(), loaded);
    EXPECT_FALSE(std::filesystem::exists(probe.state_file));
  }
}

}  // namespace
}  // namespace korvane
