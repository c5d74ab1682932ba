#pragma once
// The fake MCP and authorization server of the OAuth tests (peers/oauth_server.mjs): started on
// a port the system picks, which it reports on its first output line ("PORT N"), and killed at
// the end.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "http/http_client.hpp"
#include "mcp/mcp_test_support.hpp"
#include "records/json_types.hpp"
#include "runtime/runtime.hpp"
#include "support/node_process.hpp"

namespace korvane::test {

class OAuthTestServer {
 public:
  // `settings`: PRM_MODE, AS_MODE, TOKEN_MODE, SLOW_METADATA_MS, MCP_OPEN (see the script).
  using Settings = std::map<std::string, std::string>;
  explicit OAuthTestServer(const Settings& settings = {})
      : process_({(source_dir() / "tests/oauth/peers/oauth_server.mjs").string()},
                 {.env = environment(settings), .ready_limit = std::chrono::seconds(20)}) {}
  OAuthTestServer(const OAuthTestServer&) = delete;
  OAuthTestServer& operator=(const OAuthTestServer&) = delete;

  bool running() const { return process_.ready(); }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(process_.port()); }
  std::string url(std::string_view path = "/mcp") const { return origin() + std::string(path); }

  // Every request the server saw so far: method, path, authorization, protocolVersion,
  // contentType, session, body.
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
  static std::map<std::string, std::string> environment(Settings settings) {
    settings["KORVANE_SOURCE_DIR"] = source_dir().string();
    return settings;
  }

  korvane::testing::NodeProcess process_;
};

}  // namespace korvane::test
