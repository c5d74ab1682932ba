/*
 * Saves, loads and damages the application's JSON state file in a temporary folder, then checks
 * the result together with the files left behind. `read_state_file` only reports what is wrong,
 * while `load_app_data` also moves unusable content to a backup name and returns defaults. The
 * error's `unusable_content` flag marks that difference: bad content may be moved, but a file the
 * system failed to read must stay. The save tests block one step at a time and expect the old
 * bytes to survive.
 */
#include "records/state_file.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>

#include "platform/descriptors_used_up.hpp"
#include "records/json_text.hpp"
#include "secrets/sample_data.hpp"
#include "support/files.hpp"
#include "support/temp_folder.hpp"

namespace korvane {
namespace {

using testing::read_file;
using testing::write_file;

// The state folder lies two levels below the temporary one and is not created here, so tests can
// see whether a load or a save creates it.
class StateFileTest : public ::testing::Test {
 protected:
  testing::TempFolder temp;
  std::filesystem::path dir = temp / "data" / "com.rovuverazo.app";
  std::filesystem::path file = dir / "app_state.json";

  // Writes the bytes directly, past `save_app_data`, so that a test can place content which a save
  // would not produce.
  void put_state_file(std::string_view content) {
    std::filesystem::create_directories(dir);
    write_file(file, content);
  }
};

TEST_F(StateFileTest, NoFolderGivesTheDefaultsAndWritesNothing) {
  // An `expected` equals a plain value only when it holds one, so this also checks that the load
  // did not fail.
  EXPECT_EQ(load_app_data(file), AppData{});
  // Looks at the upper folder, as a load that made only "data" would otherwise go unnoticed.
  EXPECT_FALSE(std::filesystem::exists(temp / "data"));
}

TEST_F(StateFileTest, FirstSaveCreatesPrivateFolderAndFileAndLeavesNoTemporary) {
  ASSERT_TRUE(save_app_data(file, testing::sample_app_data()).has_value());
  EXPECT_EQ(testing::permission_bits(dir), 0700u);
  EXPECT_EQ(testing::permission_bits(file), 0600u);
  EXPECT_FALSE(std::filesystem::exists(dir / "app_state.json.tmp"));
  EXPECT_EQ(load_app_data(file), testing::sample_app_data());
}

TEST_F(StateFileTest, SaveWritesPrettyJsonInKeyOrderWithoutFinalNewline) {
  ASSERT_TRUE(save_app_data(file, AppData{}).has_value());
  const std::string text = read_file(file);
  EXPECT_EQ(text, write_pretty(write_app_data(AppData{})));
  EXPECT_TRUE(text.starts_with("{\n  \"servers\": [],\n  \"ui\": {"));
  EXPECT_NE(text.back(), '\n');
  // Positions must rise from key to key. The text begins with a brace, so the first match is at
  // offset 1, which already exceeds this starting value of 0.
  std::size_t last = 0;
  for (const char* key : {"\"servers\"", "\"ui\"", "\"saved_inputs\"", "\"flags\"", "\"proxy\"", "\"auto_restore\""}) {
    // A line break and exactly two spaces match top-level keys only. Nested keys are indented
    // further, so an equal name deeper down cannot be taken for them.
    const auto at = text.find(std::string("\n  ") + key);
    ASSERT_NE(at, std::string::npos) << key;
    EXPECT_GT(at, last) << key;
    last = at;
  }
}

TEST_F(StateFileTest, AnEmptyObjectLoadsAsDefaultsAndStays) {
  put_state_file("{}");
  EXPECT_EQ(load_app_data(file), AppData{});
  // An object without any keys is valid content: missing members take their defaults and the file
  // is neither moved nor rewritten.
  EXPECT_EQ(read_file(file), "{}");
  EXPECT_FALSE(std::filesystem::exists(dir / "app_state.json.bak"));
}

TEST_F(StateFileTest, UnreadableContentIsSetAsideByteForByte) {
  const std::string full = write_pretty(write_app_data(testing::sample_app_data()));
  // All of these must end the same way, whether the bytes, the syntax or the shape is wrong. An
  // empty file counts as damaged, unlike "{}" in the test above.
  const std::string cases[] = {
      full.substr(0, full.size() / 2),            // truncated
      "not json at all",                          // not JSON
      std::string("{\"servers\": \"\xff\xfe\"}"),  // not UTF-8
      "",                                          // empty
      "{\"servers\": 5}",                          // JSON, but not AppData
  };
  for (const auto& content : cases) {
    // Frees the plain backup name for each case, since an older backup would push the new one to a
    // numbered name.
    std::filesystem::remove_all(dir);
    put_state_file(content);
    EXPECT_EQ(load_app_data(file), AppData{});
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(read_file(dir / "app_state.json.bak"), content);
  }
}

TEST_F(StateFileTest, AValueNestedTooDeepInAServerRecordIsSetAsideAndTheNextStartIsClean) {
  std::string content = write_pretty(write_app_data(testing::sample_app_data()));
  // Finds the "servers" key first and then the next brace, which opens the first server record.
  const auto server = content.find('{', content.find("\"servers\""));
  ASSERT_NE(server, std::string::npos);
  // Goes in as the record's first member, with a comma before the existing ones. The brackets
  // balance, so the text stays well-formed and only its depth can be the reason to refuse it.
  content.insert(server + 1, "\"extra\": " + std::string(100000, '[') + std::string(100000, ']') + ",");
  put_state_file(content);
  // This read leaves the file in place. The load after it meets the same content and is the call
  // that moves it.
  EXPECT_EQ(read_state_file(file).error().display(), "json: JSON nested deeper than 256 levels");
  EXPECT_EQ(load_app_data(file), AppData{});
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(read_file(dir / "app_state.json.bak"), content);
  // The second load finds no file at all and gives defaults again, so the damaged record does not
  // trouble later starts.
  EXPECT_EQ(load_app_data(file), AppData{});
  ASSERT_TRUE(save_app_data(file, testing::sample_app_data()).has_value());
  EXPECT_EQ(load_app_data(file), testing::sample_app_data());
}

// Something by the state file's name that no read can use is moved aside as it is.
TEST_F(StateFileTest, EntriesThatAreNoFileAreSetAside) {
  // None of these can be read as a regular file: the link leads back to itself, the fifo has no
  // writer and could block a plain open, and the folder has no bytes to read.
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"link loop", [&] { std::filesystem::create_symlink(file, file); }},
      {"fifo", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
      {"folder", [&] { std::filesystem::create_directory(file); }},
  };
  for (const auto& [name, make] : cases) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    make();
    const auto kind = std::filesystem::symlink_status(file).type();
    EXPECT_EQ(load_app_data(file), AppData{}) << name;
    // Checks the entry without following it. Following the self-referring link would give an error
    // instead of an answer.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(file))) << name;
    EXPECT_EQ(std::filesystem::symlink_status(dir / "app_state.json.bak").type(), kind) << name;
  }
}

// A process out of descriptors cannot read the file, which says nothing about its content: it
// stays where it is, untouched, and the load and the save both fail with the reason.
TEST_F(StateFileTest, AReadTheSystemFailsLeavesTheFileInPlace) {
  ASSERT_TRUE(save_app_data(file, testing::sample_app_data()).has_value());
  const std::string before = read_file(file);
  // Both results outlive the block, so they are examined after the descriptors have been released
  // and reading files works again.
  std::expected<AppData, StateError> loaded;
  std::expected<void, StateError> saved;
  {
    testing::DescriptorsUsedUp used_up;
    // Must be an error and not defaults. A caller handed defaults here could save them later over
    // a file that is still good.
    loaded = load_app_data(file);
    saved = save_app_data(file, AppData{});
  }
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().display(), "io: Too many open files (os error 24)");
  // This flag separates a system failure from damaged content, and the file is not moved when it
  // is false.
  EXPECT_FALSE(loaded.error().unusable_content);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().display(), "io: Too many open files (os error 24)");
  EXPECT_EQ(read_file(file), before);
  EXPECT_FALSE(std::filesystem::exists(dir / "app_state.json.bak"));
  EXPECT_EQ(load_app_data(file), testing::sample_app_data());
}

TEST_F(StateFileTest, ASecondBadFileKeepsTheFirstBackup) {
  put_state_file("bad one");
  // Called for its effect: it moves the file away, which leaves the path free for the second bad
  // one. That one then takes the first free number, 1.
  load_app_data(file);
  put_state_file("bad two");
  load_app_data(file);
  EXPECT_EQ(read_file(dir / "app_state.json.bak"), "bad one");
  EXPECT_EQ(read_file(dir / "app_state.json.bak.1"), "bad two");
}

TEST_F(StateFileTest, ReadReportsTheKindOfFailure) {
  put_state_file("{\"servers\": 5}");
  auto json = read_state_file(file);
  ASSERT_FALSE(json.has_value());
  EXPECT_EQ(json.error().kind, StateError::Kind::Json);
  EXPECT_TRUE(json.error().display().starts_with("json: "));
  EXPECT_TRUE(json.error().unusable_content);

  // The byte 0xC3 opens a two-byte sequence whose second byte must lie between 0x80 and 0xBF. 0x28
  // does not, so the text is invalid UTF-8.
  put_state_file("\xc3\x28");
  auto utf8 = read_state_file(file);
  ASSERT_FALSE(utf8.has_value());
  EXPECT_EQ(utf8.error().display(), "io: stream did not contain valid UTF-8");
  // The message starts with "io: " as a system failure does, yet the content is to blame. Callers
  // have to decide by the flag and not by the prefix.
  EXPECT_TRUE(utf8.error().unusable_content);
}

TEST_F(StateFileTest, AnUnwritableTemporaryPathFailsWithIoAndKeepsTheOldFile) {
  ASSERT_TRUE(save_app_data(file, testing::sample_app_data(0)).has_value());
  const std::string before = read_file(file);
  // A folder in the temporary file's place stops the save before it reaches the real file.
  std::filesystem::create_directory(dir / "app_state.json.tmp");
  auto saved = save_app_data(file, testing::sample_app_data(1));
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().display(), "io: Is a directory (os error 21)");
  EXPECT_EQ(read_file(file), before);
}

// An immutable state file (chattr +i) cannot be replaced: the save fails and takes its temporary
// file with it.
TEST_F(StateFileTest, AStateFileThatCannotBeReplacedKeepsItsContentAndNoTemporaryStays) {
  ASSERT_TRUE(save_app_data(file, AppData{}).has_value());
  const std::string before = read_file(file);
  // This descriptor is kept open through the save because it is needed afterwards to clear the
  // flag.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  int flags = 0;
  // Reads the present flags, adds the immutable one and writes them back, so the file's other
  // flags are kept. If the read fails, `&&` skips the rest and nothing is set.
  const bool immutable = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                         (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
  if (!immutable) {
    ::close(fd);
    GTEST_SKIP() << "this file system or user cannot make a file immutable";
  }
  // The temporary file can still be written, as only the state file is immutable. The failure
  // comes when the one is to replace the other.
  auto saved = save_app_data(file, testing::sample_app_data());
  // Cleared before the assertions: a failing ASSERT returns at once, and the temporary folder
  // could not be deleted while it holds an immutable file.
  flags &= ~FS_IMMUTABLE_FL;
  ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
  ::close(fd);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().display(), "io: Operation not permitted (os error 1)");
  EXPECT_EQ(read_file(file), before);
  EXPECT_FALSE(std::filesystem::exists(state_temp_path(file)));
}

TEST_F(StateFileTest, AFolderInTheStateFilesPlaceIsSetAsideBeforeTheSave) {
  // The folder is given content because a file cannot be renamed over a folder. The save has to
  // move it away first, and "inside" shows that it went as a whole.
  std::filesystem::create_directories(file / "inside");
  auto saved = save_app_data(file, AppData{});
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(load_app_data(file), AppData{});
  EXPECT_TRUE(std::filesystem::is_directory(dir / "app_state.json.bak" / "inside"));
}

// When the unreadable file cannot be moved aside, the defaults are used but no save destroys
// the user's file. Tests run as root, so every backup name is taken instead of denying access.
TEST_F(StateFileTest, AFileThatCannotBeSetAsideIsNeverOverwritten) {
  put_state_file("precious but broken");
  std::filesystem::create_directories(dir / "app_state.json.bak");
  // Together with the plain name this takes 1001 names. They are folders, so a rename of the file
  // onto one of them would fail too.
  for (int i = 1; i <= 1000; ++i) {
    std::filesystem::create_directory(dir / ("app_state.json.bak." + std::to_string(i)));
  }
  ::testing::internal::CaptureStderr();
  // The load still succeeds with defaults even though the file stays. The save must then find the
  // obstacle itself and refuse.
  EXPECT_EQ(load_app_data(file), AppData{});
  auto saved = save_app_data(file, testing::sample_app_data());
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(saved.has_value());
  EXPECT_TRUE(saved.error().display().starts_with("io: "));
  EXPECT_EQ(read_file(file), "precious but broken");
  EXPECT_NE(log.find("could not set it aside"), std::string::npos);
  EXPECT_EQ(log.find("quarantined"), std::string::npos);
}

}  // namespace
}  // namespace korvane
