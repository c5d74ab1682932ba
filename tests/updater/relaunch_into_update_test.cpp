#include <gtest/gtest.h>

#include <sys/wait.h>

#include <filesystem>

#include "updater/spawn_program.hpp"
#include "updater/update_service.hpp"

namespace korvane {
namespace {

using testing::read_file;

// The whole road on Linux in a process of its own: found, downloaded, verified, installed over
// the running program's own file, and relaunched into the new program with the same arguments.
TEST(RelaunchIntoUpdate, TheInstalledUpdateRunsWithTheSameArguments) {
  testing::UpdateService service;
  const std::string package = "#!/bin/sh\necho \"relaunched into the update with: $*\"\n";
  service.publish("1.0.3", package);
  // The program under update is a copy of the child in the service's folder.
  std::filesystem::copy_file(KORVANE_UPDATE_RELAUNCH_CHILD, service.program(),
                             std::filesystem::copy_options::overwrite_existing);
  const std::string url = service.server().url("/latest.json");
  const std::string key = service.key.public_key_setting();
  const std::string output = (service.folder() / "output.txt").string();

  const pid_t pid = testing::spawn_program(service.program(), {url, key, "marker-1"}, output);
  ASSERT_GT(pid, 0);
  int status = 0;
  ::waitpid(pid, &status, 0);

  const std::string printed = read_file(output);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << printed;
  EXPECT_NE(printed.find("found {\"rid\":1,\"version\":\"1.0.3\",\"currentVersion\":\"1.0.2\""), std::string::npos)
      << printed;
  EXPECT_NE(printed.find("event progress {\"event\":\"Started\",\"data\":{\"contentLength\":" +
                         std::to_string(package.size()) + "}}"),
            std::string::npos)
      << printed;
  EXPECT_NE(printed.find("event progress {\"event\":\"Finished\"}\ninstalled\n"), std::string::npos) << printed;
  EXPECT_TRUE(printed.ends_with("relaunched into the update with: " + url + " " + key + " marker-1\n")) << printed;
  EXPECT_EQ(read_file(service.program()), package);
}

}  // namespace
}  // namespace korvane
