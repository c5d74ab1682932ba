#pragma once
// What the integration tests share: a temporary data home per test, the Node peers, free
// loopback ports and Node HTTP servers that live as long as the test.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "integration/harness_session.hpp"
#include "support/node_process.hpp"
#include "support/temp_folder.hpp"

namespace korvane::integration {

std::filesystem::path source_dir();
std::string node_program();
std::filesystem::path everything_server();
std::filesystem::path peer_script(const std::string& name);  // tests/integration/peers/<name>

// A port on 127.0.0.1 that was free a moment ago.
int free_port();

// A Node program started with PORT set (and `extra_env`, "NAME=value" entries); killed (with its
// process group) when the test ends.
class NodeServer {
 public:
  NodeServer(std::vector<std::string> args, const std::vector<std::string>& extra_env = {});

  int port() const { return process_.port(); }
  std::string url(const std::string& path = "/mcp") const;
  bool running() const { return process_.accepting(); }
  pid_t pid() const { return process_.pid(); }

 private:
  korvane::testing::NodeProcess process_;
};

// Each test gets a data home of its own and a harness over it.
class IntegrationTest : public ::testing::Test {
 protected:
  void TearDown() override;

  // Starts (or restarts, after finish()) the harness over this test's data home.
  HarnessSession& harness();
  void restart_harness();

  // A server added through server_add; its id.
  std::string add_stdio_server(const std::string& name, const std::string& command, std::vector<std::string> args,
                               Json env = Json::object());
  std::string add_http_server(const std::string& name, const std::string& url, const std::string& auth = "none",
                              Json secrets = Json::object());

  korvane::testing::TempFolder data_home_folder_;
  std::filesystem::path data_home_ = data_home_folder_.path();
  std::unique_ptr<HarnessSession> harness_;
};

// The "ok" value of an answer, failing the test when it is an error.
Json ok_value(const Json& answer);
// The "err" text of an answer, failing the test when it succeeded.
std::string err_text(const Json& answer);

}  // namespace korvane::integration
