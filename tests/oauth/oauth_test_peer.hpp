#pragma once
// The fake MCP and authorization server of the OAuth tests (peers/oauth_server.mjs): started on
// a port the system picks, which it reports on its first output line, and killed at the end.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "http/http_client.hpp"
#include "mcp/mcp_test_support.hpp"
#include "records/json_types.hpp"
#include "runtime/runtime.hpp"

extern char** environ;

namespace korvane::test {

class OAuthTestServer {
 public:
  // `settings`: PRM_MODE, AS_MODE, TOKEN_MODE (see the script).
  using Settings = std::map<std::string, std::string>;
  explicit OAuthTestServer(const Settings& settings = {}) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
    env_text.push_back("KORVANE_SOURCE_DIR=" + source_dir().string());
    for (const auto& [name, value] : settings) env_text.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = {node_program(),
                                     (source_dir() / "tests/oauth/peers/oauth_server.mjs").string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    read_port(out[0]);
    ::close(out[0]);
  }
  ~OAuthTestServer() {
    if (!pid_) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  OAuthTestServer(const OAuthTestServer&) = delete;
  OAuthTestServer& operator=(const OAuthTestServer&) = delete;

  bool running() const { return port_ != 0; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string url(std::string_view path = "/mcp") const { return origin() + std::string(path); }

  // Every request the server saw so far: method, path, authorization, protocolVersion,
  // contentType, body.
  std::vector<Json> requests(Runtime& runtime) const {
    auto reply = run_on(runtime, [](std::string url, asio::any_io_executor executor) -> asio::awaitable<Json> {
      HttpClient client(executor);
      HttpRequest request;
      request.url = std::move(url);
      auto answer = co_await client.fetch(std::move(request));
      if (!answer) co_return Json::array();
      co_return Json::parse(answer->body);
    }(url("/_log"), runtime.executor()));
    return reply.get<std::vector<Json>>();
  }
  // The requests with this method and path.
  std::vector<Json> requests_to(Runtime& runtime, std::string_view method, std::string_view path) const {
    std::vector<Json> out;
    for (auto& r : requests(runtime)) {
      if (r["method"] == method && r["path"] == path) out.push_back(r);
    }
    return out;
  }

 private:
  void read_port(int fd) {
    std::string line;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char c;
      if (::read(fd, &c, 1) != 1) break;
      if (c == '\n') break;
      line += c;
    }
    if (line.starts_with("PORT ")) port_ = std::stoi(line.substr(5));
  }

  pid_t pid_ = 0;
  int port_ = 0;
};

}  // namespace korvane::test
