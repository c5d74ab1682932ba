/*
 * Saves window states to a JSON file keyed by window label and reads them back, through real files
 * in a temporary folder. Saving one window keeps the others' entries, and unreadable content
 * counts as no state instead of an error. A later save can then replace a broken file.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "shell/window_state.hpp"
#include "support/temp_folder.hpp"

namespace korvane {
namespace {

TEST(ShellWindowState, SavedStateReadsBackAndKeepsOtherWindows) {
  testing::TempFolder folder;
  // Nothing in this test creates the data folder, so the first save has to.
  const auto file = folder.path() / "data" / ".window-state.json";
  WindowState other{800, 600, 1, 2, 1, 2, false, true, true, false};
  ASSERT_TRUE(save_window_state(file, "other", other));
  WindowState main{1400, 900, 40, 50, 30, 20, true, true, false, false};
  ASSERT_TRUE(save_window_state(file, "main", main));

  auto states = load_window_states(file);
  ASSERT_EQ(states.size(), 2u);
  const auto& read = states.at("main");
  EXPECT_EQ(std::tuple(read.width, read.height, read.x, read.y, read.prev_x, read.prev_y),
            std::tuple(1400, 900, 40, 50, 30, 20));
  EXPECT_TRUE(read.maximized);
  EXPECT_FALSE(read.decorated);
  EXPECT_EQ(states.at("other").width, 800);

  auto text = nlohmann::json::parse(std::ifstream(file));
  // One key for each of the ten values in the initializers above.
  EXPECT_EQ(text["main"].size(), 10u);
  EXPECT_TRUE(text["main"].contains("prev_x"));
}

TEST(ShellWindowState, BrokenFilesAndEntriesAreNoState) {
  // An entry counts only when complete and well typed: a lone width, a zero size or a width given
  // as text drops it, and no defaults are filled in.
  const char* cases[] = {"", "not json", "[]", R"({"main": 5})", R"({"main": {"width": 10}})",
                         R"({"main": {"width":0,"height":0,"x":0,"y":0,"prev_x":0,"prev_y":0,"maximized":false,"visible":true,"decorated":true,"fullscreen":false}})",
                         R"({"main": {"width":"1","height":2,"x":0,"y":0,"prev_x":0,"prev_y":0,"maximized":false,"visible":true,"decorated":true,"fullscreen":false}})"};
  for (const char* text : cases) EXPECT_TRUE(parse_window_states(text).empty()) << text;
  EXPECT_TRUE(load_window_states("/nonexistent/.window-state.json").empty());
}

TEST(ShellWindowState, AFileNestedTooDeepIsNoStateAndTheNextSaveReplacesIt) {
  testing::TempFolder folder;
  const auto file = folder.path() / ".window-state.json";
  const std::string complete =
      R"("width":800,"height":600,"x":0,"y":0,"prev_x":0,"prev_y":0,"maximized":false,"visible":true,"decorated":true,"fullscreen":false)";
  // The entry for main has every field in order, so only the 100000 nested brackets in extra can
  // be the reason it is not read.
  std::ofstream(file) << R"({"main":{)" << complete << R"(,"extra":)" << std::string(100000, '[')
                      << std::string(100000, ']') << "}}";
  EXPECT_TRUE(load_window_states(file).empty());
  WindowState main{1400, 900, 40, 50, 30, 20, false, true, true, false};
  ASSERT_TRUE(save_window_state(file, "main", main));
  auto states = load_window_states(file);
  // Just the new entry: nothing of the unreadable file is carried over.
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states.at("main").width, 1400);
}

}  // namespace
}  // namespace korvane
