// Saved inputs and review flags through the whole program: each case runs its commands in a
// fresh data folder, checks every answer, whether the state file was written at all, and that
// a restart reads back what the last list answered.
#include <functional>

#include "integration/records_support.hpp"

namespace korvane::integration {
namespace {

using IntegrationRecordsNotes = IntegrationTest;

// Runs tables of commands for saved inputs and review flags, each table entry in a data folder of
// its own. A case may place a state file first; its steps then go to a session one by one, and the
// ids of successful saves are kept so that later steps can refer to them. After the steps the
// state file is checked, the session ends, and a second one on the same folder must give the last
// step's answer again. The final test instead breaks saving and expects memory and file to stay as
// they were.
struct Step {
  std::string command;
  Json args;
  // {"ok": value}, {"err": text} or {"err_prefix": text}. An input_save is checked against its
  // own arguments; an inputs_list answer is compared by the names it lists.
  Json expected = {{"ok", nullptr}};
};

// One row of a table. The last step is run again after the restart, so it should be a listing,
// which changes nothing.
struct NoteCase {
  std::string name;
  Json preload;  // the state file before the first start; null: a fresh installation
  std::vector<Step> steps;
  bool writes;  // whether the state file exists afterwards (fresh installations only)
};

Json ok(Json value) { return {{"ok", std::move(value)}}; }
Json err(std::string text) { return {{"err", std::move(text)}}; }

// The keys are those of a saved input without its id and createdMs, so the same object serves as
// the arguments, as the expected answer and, with those two added, as a stored record.
Json input_args(const std::string& kind, const std::string& item, const std::string& name,
                const std::string& args_json = "{}") {
  return {{"serverId", "srv"}, {"kind", kind}, {"item", item}, {"name", name}, {"argsJson", args_json}};
}
// The expected value keeps its default, as check_answer compares a successful save with its
// arguments instead.
Step save(const std::string& name, const std::string& kind = "tools", const std::string& item = "echo") {
  return {"input_save", input_args(kind, item, name)};
}
Step list_inputs(Json names) {
  return {"inputs_list", {{"serverId", "srv"}, {"kind", "tools"}, {"item", "echo"}}, ok(std::move(names))};
}

Json includes(bool description, bool schema, bool input, bool response) {
  return {{"description", description}, {"schema", schema}, {"input", input}, {"response", response}};
}
const Json kNoIncludes = includes(false, false, false, false);

// Builds a complete stored flag. The defaults describe one that has only a note: nothing included
// and both snapshots null.
Json flag(const std::string& item, const std::string& note, Json included = kNoIncludes, Json input = nullptr,
          Json response = nullptr, const std::string& kind = "tools") {
  return {{"serverId", "srv"}, {"kind", kind},          {"item", item},
          {"note", note},      {"includes", included},      {"inputSnapshot", input},
          {"responseSnapshot", response}};
}
// Server, kind and item together identify a flag; the server is "srv" throughout, so the cases
// vary only the other two.
Json identity(const std::string& item, const std::string& kind = "tools") {
  return {{"serverId", "srv"}, {"kind", kind}, {"item", item}};
}
Step set_note(const std::string& item, const std::string& note, const std::string& kind = "tools") {
  return {"flag_set", merged(identity(item, kind), {{"note", note}})};
}
Step set_includes(const std::string& item, Json chosen, Json input, Json response) {
  return {"flag_set_includes",
          merged(identity(item), {{"includes", chosen}, {"inputSnapshot", input}, {"responseSnapshot", response}})};
}
Step list_flags(Json flags) { return {"flags_list", Json::object(), ok(std::move(flags))}; }

// "$0", "$1", ... in the arguments stand for the ids of the saves made so far.
Json with_saved_ids(const Json& value, const std::vector<std::string>& ids) {
  if (value.is_string()) {
    const auto text = value.get<std::string>();
    // A lone "$" is left as ordinary text. Anything longer that begins with "$" must go on with a
    // number, because stoul throws otherwise.
    if (text.size() > 1 && text[0] == '$') {
      const auto index = std::stoul(text.substr(1));
      // With two saves made, "$1" becomes the second id, while "$2" has no id yet and stays as it
      // is.
      return index < ids.size() ? Json(ids[index]) : value;
    }
    return value;
  }
  Json copy = value;
  if (value.is_structured()) {
    // The members are replaced in the copy, at any depth, so the step's own arguments keep their
    // placeholders and can be resolved again after the restart.
    for (auto& [key, member] : copy.items()) member = with_saved_ids(member, ids);
  }
  return copy;
}

Json listed_names(const Json& inputs) {
  Json names = Json::array();
  // An entry without a name shows up as "?" in the comparison instead of throwing.
  for (const auto& input : inputs) names.push_back(input.value("name", "?"));
  return names;
}

// Checks one answer; gives the saved input's id for an input_save.
std::optional<std::string> check_answer(const Step& step, const Json& args, const Json& answer) {
  // A save that is expected to fail skips this branch and is compared with its error text further
  // down.
  if (step.command == "input_save" && !step.expected.contains("err")) {
    const Json saved = ok_value(answer);
    if (!saved.is_object()) return std::nullopt;
    Json fields = saved;
    // The program makes these two itself, so they are taken out before the comparison with the
    // arguments and checked on their own.
    fields.erase("id");
    fields.erase("createdMs");
    EXPECT_EQ(fields, args);
    // 36 characters is the length of a UUID written with its hyphens.
    EXPECT_EQ(saved.value("id", "").size(), 36u);
    // The bound tells milliseconds from seconds: a present-day time in seconds is near
    // 1,700,000,000, a thousand times too small to pass.
    EXPECT_GT(saved.value("createdMs", 0ull), 1'700'000'000'000ull);
    return saved.value("id", "");
  }
  if (step.expected.contains("err_prefix")) {
    EXPECT_TRUE(err_text(answer).starts_with(step.expected["err_prefix"].get<std::string>())) << answer.dump();
  } else if (step.expected.contains("err")) {
    EXPECT_EQ(err_text(answer), step.expected["err"].get<std::string>());
  } else if (step.command == "inputs_list") {
    EXPECT_EQ(listed_names(ok_value(answer)), step.expected["ok"]);
  } else {
    EXPECT_EQ(ok_value(answer), step.expected["ok"]);
  }
  return std::nullopt;
}

void run_note_case(const std::filesystem::path& home, const NoteCase& c) {
  SCOPED_TRACE(c.name);
  std::filesystem::create_directories(home);
  // The state file has to be in place before the session is created, since the case is about what
  // the program reads at its start.
  if (!c.preload.is_null()) {
    std::filesystem::create_directories(home / "com.rovuverazo.app");
    write_file(home / "com.rovuverazo.app" / "app_state.json", c.preload.dump(2));
  }
  std::vector<std::string> saved_ids;
  auto session = std::make_unique<HarnessSession>(home);
  for (const auto& step : c.steps) {
    SCOPED_TRACE(step.command);
    const Json args = with_saved_ids(step.args, saved_ids);
    // Only a successful save gives an id, so the placeholders count saves and not steps.
    if (auto id = check_answer(step, args, session->call(step.command, args))) saved_ids.push_back(*id);
    // Saved inputs are ordered by their time in milliseconds; keep each save in a later one.
    if (step.command == "input_save") std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  // With a preloaded file its existence would prove nothing, so the flag is checked for fresh
  // installations only.
  if (c.preload.is_null()) {
    EXPECT_EQ(std::filesystem::exists(session->data_dir() / "app_state.json"), c.writes);
  }
  const Json state = state_file(*session);
  const Step& last = c.steps.back();
  // Where the last step lists the flags, the file must hold the same list as the answer. A null
  // state means there is nothing to compare, as in a case that wrote nothing.
  if (last.command == "flags_list" && !state.is_null()) {
    EXPECT_EQ(state["flags"], last.expected["ok"]);
  }
  // The first session has to end here: the assignment below creates the new one before it destroys
  // the old, and both use the same folder.
  ASSERT_EQ(session->finish(), 0);

  session = std::make_unique<HarnessSession>(home);
  SCOPED_TRACE("after a restart");
  // The placeholders are resolved with the ids from before the restart, which must still be valid.
  check_answer(last, with_saved_ids(last.args, saved_ids), session->call(last.command, with_saved_ids(last.args, saved_ids)));
}

TEST_F(IntegrationRecordsNotes, SavedInputsFollowTheirCommandSequences) {
  // Two records share the time 5 and one has 9, so the newest comes first and the other two keep
  // the order of the file: newer, first, second.
  const Json same_time = {{"saved_inputs",
                           {merged(input_args("tools", "echo", "first"), {{"id", "i1"}, {"createdMs", 5}}),
                            merged(input_args("tools", "echo", "second"), {{"id", "i2"}, {"createdMs", 5}}),
                            merged(input_args("tools", "echo", "newer"), {{"id", "i3"}, {"createdMs", 9}})}}};
  // In the cases with a preloaded state the last member has no effect. The refused and unknown-id
  // cases expect no state file at all, so a needless write fails them.
  const std::vector<NoteCase> cases = {
      {"newest first", nullptr, {save("older"), save("newer"), list_inputs({"newer", "older"})}, true},
      {"equal times keep their stored order", same_time, {list_inputs({"newer", "first", "second"})}, false},
      {"another kind or item is not listed",
       nullptr,
       {save("mine"), save("prompt", "prompts"), save("other item", "tools", "other"), list_inputs({"mine"})},
       true},
      {"nothing saved lists nothing", nullptr, {list_inputs(Json::array())}, false},
      {"texts are stored unchanged",
       nullptr,
       {{"input_save", input_args("tools", "echo", "", "{not json")}, list_inputs({""})},
       true},
      {"rename", nullptr, {save("before"), {"input_rename", {{"id", "$0"}, {"name", "after"}}}, list_inputs({"after"})},
       true},
      {"rename of an unknown id",
       nullptr,
       {{"input_rename", {{"id", "nope"}, {"name", "x"}}, err("unknown saved input")}, list_inputs(Json::array())},
       false},
      {"delete", nullptr, {save("gone"), save("kept"), {"input_delete", {{"id", "$0"}}}, list_inputs({"kept"})}, true},
      {"delete of an unknown id", nullptr, {{"input_delete", {{"id", "nope"}}}, list_inputs(Json::array())}, false},
      {"a missing argument is refused",
       nullptr,
       {{"input_save", {{"serverId", "srv"}, {"kind", "tools"}, {"item", "echo"}, {"name", "x"}},
         {{"err", "invalid args `argsJson` for command `input_save`: command input_save missing required key argsJson"}}},
        list_inputs(Json::array())},
       false},
  };
  // Separate folders keep the cases from seeing each other's records; the fixture's own session is
  // not used here.
  for (std::size_t i = 0; i < cases.size(); ++i) run_note_case(data_home_ / ("case-" + std::to_string(i)), cases[i]);
}

TEST_F(IntegrationRecordsNotes, FlagsFollowTheirCommandSequences) {
  // The same identity stands twice in this state, so flag_clear has to remove both "one" and "two"
  // and not stop at the first match; only "kept" remains.
  const Json duplicated = {{"flags", {flag("echo", "one"), flag("add", "kept"), flag("echo", "two")}}};
  // An empty includes object, as in the case with null snapshots, counts as all four being false.
  // It replaces the earlier choice and is not merged into it.
  const std::vector<NoteCase> cases = {
      {"set creates a flag with nothing included",
       nullptr,
       {set_note("echo", "look"), list_flags(Json::array({flag("echo", "look")}))},
       true},
      {"set changes only the note",
       nullptr,
       {set_includes("echo", includes(true, true, false, false), "in", "out"), set_note("echo", "new note"),
        list_flags(Json::array({flag("echo", "new note", includes(true, true, false, false), "in", "out")}))},
       true},
      {"includes on an unflagged item create a flag with an empty note",
       nullptr,
       {set_includes("echo", includes(false, false, true, true), "in", nullptr),
        list_flags(Json::array({flag("echo", "", includes(false, false, true, true), "in")}))},
       true},
      {"null snapshots clear the stored ones and the note stays",
       nullptr,
       {set_note("echo", "n"), set_includes("echo", includes(true, true, true, true), "in", "out"),
        set_includes("echo", Json::object(), nullptr, nullptr), list_flags(Json::array({flag("echo", "n")}))},
       true},
      {"the identity is server, kind and item",
       nullptr,
       {set_note("echo", "tool"), set_note("echo", "prompt", "prompts"),
        list_flags(
            Json::array({flag("echo", "tool"), flag("echo", "prompt", kNoIncludes, nullptr, nullptr, "prompts")}))},
       true},
      {"clear removes every flag of the identity", duplicated,
       {{"flag_clear", identity("echo")}, list_flags(Json::array({flag("add", "kept")}))}, false},
      {"clear of an unflagged item writes nothing", nullptr, {{"flag_clear", identity("echo")}, list_flags(Json::array())},
       false},
      {"clear all writes also an empty list", nullptr, {{"flags_clear_all", Json::object()}, list_flags(Json::array())},
       true},
      {"clear all", duplicated, {{"flags_clear_all", Json::object()}, list_flags(Json::array())}, false},
      {"includes that are not booleans are refused",
       nullptr,
       {{"flag_set_includes",
         merged(identity("echo"), {{"includes", {{"schema", "yes"}}}, {"inputSnapshot", nullptr}, {"responseSnapshot", nullptr}}),
         {{"err_prefix", "invalid args `includes` for command `flag_set_includes`: "}}},
        list_flags(Json::array())},
       false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) run_note_case(data_home_ / ("case-" + std::to_string(i)), cases[i]);
}

TEST_F(IntegrationRecordsNotes, AFailedWriteAnswersItsErrorAndLosesNothing) {
  auto& session = harness();
  // The whole record is kept, with its id and time, so that the edits below can address it and the
  // listing can be compared in full.
  const Json kept_input = ok_value(session.call("input_save", input_args("tools", "echo", "kept")));
  ASSERT_EQ(ok_value(session.call("flag_set", merged(identity("echo"), {{"note", "kept"}}))), nullptr);
  // The bytes are taken before saving is broken and serve as the reference after each edit.
  const std::string before = read_file(session.data_dir() / "app_state.json");
  break_saves_of(session, "app_state.json");

  // The edits that rename, delete or clear aim at records that exist: deleting an unknown id
  // writes nothing and would succeed even now.
  const std::vector<Step> edits = {
      save("lost"),
      {"input_rename", {{"id", kept_input["id"]}, {"name", "lost"}}},
      {"input_delete", {{"id", kept_input["id"]}}},
      set_note("echo", "lost"),
      set_note("other", "lost"),
      set_includes("echo", includes(true, true, true, true), "lost", "lost"),
      {"flag_clear", identity("echo")},
      {"flags_clear_all", Json::object()},
  };
  for (const auto& edit : edits) {
    SCOPED_TRACE(edit.command + " " + edit.args.dump());
    EXPECT_EQ(err_text(session.call(edit.command, edit.args)), kFailedWrite);
    // The failed edit must be undone in memory too, or the listing would show "lost" or miss the
    // record, and the next edit would start from a changed state.
    EXPECT_EQ(ok_value(session.call("inputs_list", {{"serverId", "srv"}, {"kind", "tools"}, {"item", "echo"}})),
              Json::array({kept_input}));
    EXPECT_EQ(ok_value(session.call("flags_list")), Json::array({flag("echo", "kept")}));
    // Comparing the raw text also catches a file that was cut short or rewritten in another form.
    EXPECT_EQ(read_file(session.data_dir() / "app_state.json"), before);
  }
}

}  // namespace
}  // namespace korvane::integration
