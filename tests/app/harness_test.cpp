// Runs the harness program as a child, as the integration tests do.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "records/json_types.hpp"
#include "support/files.hpp"
#include "support/temp_folder.hpp"

namespace korvane {
namespace {

// The status stays -1 until the program has been run; 0 then means that it ended normally. Each
// element of `lines` is one line of its output.
struct HarnessRun {
  int status = -1;
  std::vector<Json> lines;
};

class AppHarness : public ::testing::Test {
 protected:
  // Feeds the input to a fresh process and waits for its end. The folder belongs to the test, so a
  // second call in the same test starts on the data the first one left, while the input and output
  // files are overwritten.
  HarnessRun run(const std::string& input) {
    const auto in_file = data_home_ / "input.jsonl";
    const auto out_file = data_home_ / "output.jsonl";
    testing::write_file(in_file, input);
    const std::string harness = std::string(KORVANE_BINARY_DIR) + "/bin/korvane-harness";
    // XDG_DATA_HOME points the child at the temporary folder and not at the user's own data, and
    // removing the bus address keeps it off the desktop session's bus.
    const std::string command = "env -u DBUS_SESSION_BUS_ADDRESS XDG_DATA_HOME='" + data_home_.path().string() + "' '" +
                                harness + "' < '" + in_file.string() + "' > '" + out_file.string() + "'";
    HarnessRun result;
    // system() returns only after the child has ended, so the output file is complete when it is
    // read below.
    result.status = std::system(command.c_str());
    std::ifstream out(out_file);
    // A line that is not JSON makes parse throw, which fails the test: the program may print
    // nothing else.
    for (std::string line; std::getline(out, line);) result.lines.push_back(Json::parse(line));
    return result;
  }

  Json answer(const HarnessRun& run, int id) {
    for (const auto& line : run.lines) {
      // Lines without an `id` answer no request and are passed over.
      if (line.contains("id") && line["id"] == id) return line;
    }
    // This becomes a JSON null. Indexing into it gives null again, so a missing answer fails the
    // comparison without crashing the test.
    return nullptr;
  }

  testing::TempFolder data_home_;
};

TEST_F(AppHarness, AnswersEveryRequestAndKeepsItsDataInTheDataFolder) {
  auto result = run(
      R"({"id":1,"cmd":"app_info"})"
      "\n"
      R"({"id":2,"cmd":"server_add","args":{"name":"Local","transport":["stdio","node"],"secrets":{"env":{"K":"v"}}}})"
      "\n"
      R"({"id":3,"cmd":"Command_nope"})"
      "\n"
      R"({"id":4,"cmd":"flag_set","args":{"serverId":"s"}})"
      "\n");
  ASSERT_EQ(result.status, 0);
  EXPECT_EQ(answer(result, 1)["ok"]["platform"], "linux");
  EXPECT_EQ(answer(result, 2)["ok"]["name"], "Local");
  EXPECT_EQ(answer(result, 3)["err"], "Command Command_nope not found");
  EXPECT_EQ(answer(result, 4)["err"], "invalid args `kind` for command `flag_set`: command flag_set missing required key kind");

  // The harness makes this folder itself, below the one named in XDG_DATA_HOME.
  const auto dir = data_home_ / "com.rovuverazo.app";
  EXPECT_TRUE(std::filesystem::exists(dir / "app_state.json"));
  EXPECT_TRUE(std::filesystem::exists(dir / "secrets.enc"));
  // The mask keeps just the permission bits, which must be 0700: full access for the owner and
  // none for others.
  EXPECT_EQ(std::filesystem::status(dir).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);

  // A second start reads what the first one saved.
  auto again = run(R"({"id":9,"cmd":"servers_list"})" "\n");
  ASSERT_EQ(again.lines.size(), 1u);
  EXPECT_EQ(answer(again, 9)["ok"][0]["name"], "Local");
}

TEST_F(AppHarness, ALineThatCannotBeServedIsAnsweredWithItsIdAndTheNextLineStillIs) {
  // Far deeper than the 256 levels named in the expected error.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // The id stands before the deep part in the first line and after it in the second, so it has to
  // be found on either side of what cannot be read.
  auto result = run(R"({"id":1,"cmd":"tool_call","args":{"id":"s","tool":"t","arguments":)" + deep + "}}\n" +
                    R"({"cmd":"app_info","args":)" + deep + R"(,"id":"two"})" "\n" +
                    R"({"id":3,"cmd":5})" "\n" +
                    R"({"id":4,"cmd":"app_info"})" "\n" +
                    // Half a surrogate pair reads as U+FFFD, in a line that is served and in one that is not.
                    R"({"cmd":"app_info","args":)" + deep + R"(,"id":"five\udc00"})" "\n" +
                    R"({"id":"six\ud83c","cmd":"app_info"})" "\n");
  ASSERT_EQ(result.status, 0);
  // Answers are kept in output order and compared by position, so this also checks that they
  // follow the order of the requests.
  std::vector<Json> answers;
  for (const auto& line : result.lines) {
    if (line.contains("id")) answers.push_back(line);
  }
  ASSERT_EQ(answers.size(), 6u);
  EXPECT_EQ(answers[0], (Json{{"id", 1}, {"err", "invalid request line: JSON nested deeper than 256 levels"}}));
  EXPECT_EQ(answers[1], (Json{{"id", "two"}, {"err", "invalid request line: JSON nested deeper than 256 levels"}}));
  // The JSON is well formed but `cmd` is not text, so the message quotes the request line.
  EXPECT_EQ(answers[2], (Json{{"id", 3}, {"err", R"(invalid request line: {"id":3,"cmd":5})"}}));
  EXPECT_EQ(answers[3]["id"], 4);
  EXPECT_EQ(answers[3]["ok"]["platform"], "linux");
  // The escaped bytes are U+FFFD in UTF-8. This id has a lone second half of a pair, the next one
  // a lone first half.
  EXPECT_EQ(answers[4], (Json{{"id", "five\xEF\xBF\xBD"}, {"err", "invalid request line: JSON nested deeper than 256 levels"}}));
  EXPECT_EQ(answers[5]["id"], "six\xEF\xBF\xBD");
  EXPECT_EQ(answers[5]["ok"]["platform"], "linux");
}

}  // namespace
}  // namespace korvane
