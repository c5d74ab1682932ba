#pragma once
// An updater's tests over a release service: calls the page's updater commands on a runtime of
// two threads, records the window events they send and checks what is left in the program's folder.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/runtime.hpp"
#include "shell/headless_shell.hpp"
#include "support/eventually.hpp"
#include "support/run_on.hpp"
#include "updater/update_service.hpp"
#include "updater/updater_commands.hpp"

namespace korvane::testing {

inline constexpr const char* kOldProgram = "#!/bin/sh\necho old program\n";

// A package large enough to arrive in several pieces.
inline std::string new_program() {
  std::string program = "#!/bin/sh\necho new program\nexit 0\n";
  for (int i = 0; program.size() < 300'000; ++i) program += "# padding line " + std::to_string(i) + "\n";
  return program;
}

class UpdaterFixture : public ::testing::Test {
 protected:
  struct Event {
    std::string name;
    Json payload;
  };

  CommandResult command(Updater& updater, std::string cmd, Json args = Json::object()) {
    InvokeMessage message{std::move(cmd), std::move(args)};
    return run_on(runtime, run_updater_command(updater, shell, message));
  }

  // Checks, expecting an update, and answers its rid.
  std::int64_t found_rid(Updater& updater) {
    auto found = command(updater, "plugin:updater|check");
    EXPECT_TRUE(found) << found.error();
    if (!found) return 0;
    auto answer = Json::parse(*found);
    EXPECT_TRUE(answer.is_object()) << *found;
    return answer.is_object() ? answer.value("rid", std::int64_t{0}) : 0;
  }

  void expect_old_program_whole() {
    EXPECT_EQ(read_file(service.program()), kOldProgram);
    EXPECT_EQ(service.folder_entries(), std::vector<std::string>{"mcp-korvane"}) << "no staged file is left behind";
  }

  // A download that failed with a text starting `error_start`: nothing installed, nothing staged.
  void expect_nothing_installed(Updater& updater, std::int64_t rid, const CommandResult& outcome,
                                const std::string& error_start, const char* name) {
    ASSERT_FALSE(outcome) << name;
    EXPECT_TRUE(outcome.error().starts_with(error_start)) << name << ": " << outcome.error();
    EXPECT_TRUE(outcome.error().ends_with("; nothing was installed")) << name << ": " << outcome.error();
    expect_old_program_whole();
    EXPECT_EQ(command(updater, "plugin:updater|install", {{"rid", rid}}),
              CommandResult(std::unexpected(std::string("no downloaded update to install: download it first"))))
        << name;
  }

  Runtime runtime;
  UpdateService service;
  std::mutex events_mutex;
  std::vector<Event> events;
  HeadlessShell shell{[this](std::string_view name, const std::string& payload) {
                        std::lock_guard lock(events_mutex);
                        events.push_back({std::string(name), Json::parse(payload)});
                      },
                      service.folder()};
};

}  // namespace korvane::testing
