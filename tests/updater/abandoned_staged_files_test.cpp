#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "support/files.hpp"
#include "support/temp_folder.hpp"
#include "updater/spawn_program.hpp"
#include "updater/updater_fixture.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using testing::eventually;
using testing::new_program;
using testing::read_file;
using testing::TempFolder;
using testing::TestHttpServer;

class AbandonedStagedFilesTest : public testing::UpdaterFixture {
 protected:
  // The staged files in the program's folder.
  std::vector<std::string> staged_files() {
    std::vector<std::string> names;
    for (const auto& name : service.folder_entries())
      if (name.starts_with(".mcp-korvane.update-")) names.push_back(name);
    return names;
  }

  // True once a staged file holds at least `bytes`: the download is under way.
  bool download_under_way(std::uintmax_t bytes) {
    return eventually([&] {
      std::error_code error;
      for (const auto& name : staged_files())
        if (fs::file_size(service.folder() / name, error) >= bytes) return true;
      return false;
    });
  }
};

// A process ended by SIGTERM in the middle of a download cannot remove its staged file; the next
// start of an updater beside the same program does.
TEST_F(AbandonedStagedFilesTest, TheStagedFileOfADownloadKilledMidwayIsRemovedAtTheNextStart) {
  service.publish("1.0.3", new_program());
  service.hold_package_after(4096);
  // The program under update is a copy of the relaunch test's child, which downloads its update.
  fs::copy_file(KORVANE_UPDATE_RELAUNCH_CHILD, service.program(), fs::copy_options::overwrite_existing);
  TempFolder output_folder;
  const std::string output = (output_folder / "output.txt").string();
  const pid_t pid = testing::spawn_program(
      service.program(), {service.server().url("/latest.json"), service.key.public_key_setting(), "marker"}, output);
  ASSERT_GT(pid, 0);
  const bool under_way = download_under_way(4096);
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(under_way) << read_file(output);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status << "\n" << read_file(output);
  ASSERT_EQ(staged_files().size(), 1u) << "the killed download left its staged file";

  Updater updater(runtime.executor(), service.options());
  EXPECT_EQ(service.folder_entries(), std::vector<std::string>{"mcp-korvane"});
}

// Only what no running update owns goes: a file someone holds the lock on stays, and so does
// whatever merely looks like a staged file (a symbolic link is not followed, a folder not entered).
TEST_F(AbandonedStagedFilesTest, AStartRemovesOnlyStagedFilesThatNobodyOwns) {
  const fs::path folder = service.folder();
  TempFolder elsewhere;
  testing::write_file(elsewhere / "victim", "not the updater's");
  testing::write_file(folder / ".mcp-korvane.update-Abnd01", "left by a killed download");
  testing::write_file(folder / ".mcp-korvane.update-Abnd02", "");
  testing::write_file(folder / ".mcp-korvane.update-Held01", "being written");
  // flock locks belong to an open of the file, so a second open conflicts with this one as another
  // process's would.
  const int held = ::open((folder / ".mcp-korvane.update-Held01").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  fs::create_symlink(elsewhere / "victim", folder / ".mcp-korvane.update-Link01");
  fs::create_symlink(folder / ".mcp-korvane.update-Abnd01", folder / ".mcp-korvane.update-Link02");
  fs::create_directory(folder / ".mcp-korvane.update-Fold01");
  testing::write_file(folder / ".mcp-korvane.update-Fold01" / "inside", "kept");
  ASSERT_EQ(::mkfifo((folder / ".mcp-korvane.update-Fifo01").c_str(), 0600), 0);
  for (const char* other :
       {".mcp-korvane.update-", ".mcp-korvane.updates", "mcp-korvane.update-Abnd03", ".other.update-Abnd04"})
    testing::write_file(folder / other, "another file");

  Updater updater(runtime.executor(), service.options());
  ::close(held);

  EXPECT_EQ(service.folder_entries(),
            (std::vector<std::string>{
                ".mcp-korvane.update-", ".mcp-korvane.update-Fifo01", ".mcp-korvane.update-Fold01",
                ".mcp-korvane.update-Held01", ".mcp-korvane.update-Link01", ".mcp-korvane.update-Link02",
                ".mcp-korvane.updates", ".other.update-Abnd04", "mcp-korvane", "mcp-korvane.update-Abnd03"}));
  EXPECT_EQ(read_file(elsewhere / "victim"), "not the updater's");
  EXPECT_EQ(read_file(folder / ".mcp-korvane.update-Held01"), "being written");
  EXPECT_EQ(read_file(folder / ".mcp-korvane.update-Fold01" / "inside"), "kept");
  EXPECT_EQ(fs::read_symlink(folder / ".mcp-korvane.update-Link01"), elsewhere / "victim");
  EXPECT_EQ(read_file(service.program()), testing::kOldProgram);
}

// A second updater that starts while another downloads (a second instance of the program) leaves
// the running download's file alone, and that download goes on to install.
TEST_F(AbandonedStagedFilesTest, AStartLeavesTheFileOfARunningDownload) {
  const std::string package = new_program();
  service.publish("1.0.3", package);
  service.hold_package_after(4096);
  Updater downloading(runtime.executor(), service.options());
  InvokeMessage message{"plugin:updater|download_and_install", {{"rid", found_rid(downloading)}}};
  auto installed = boost::asio::co_spawn(runtime.executor(), run_updater_command(downloading, shell, message),
                                         boost::asio::use_future);
  const bool under_way = download_under_way(4096);
  const auto staged = staged_files();

  Updater starting(runtime.executor(), service.options());
  const auto after_start = staged_files();
  service.release_package();
  const auto outcome = installed.get();
  ASSERT_TRUE(under_way);
  ASSERT_EQ(staged.size(), 1u);
  EXPECT_EQ(after_start, staged);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(read_file(service.program()), package);
  EXPECT_EQ(service.folder_entries(), std::vector<std::string>{"mcp-korvane"});
}

}  // namespace
}  // namespace korvane
