#pragma once
// The scripted MCP and authorization server of the sign-in tests (peers/sign_in_server.mjs),
// started on a port the system picks and killed at the end.
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "oauth/browser_visit.hpp"
#include "records/json_types.hpp"
#include "support/node_process.hpp"

namespace korvane::test {

class SignInServer {
 public:
  // Settings: AUTHORIZE, TOKEN, TOKEN_DELAY_MS, REGISTRATION, S256_LISTED, SCOPES, CHALLENGE,
  // METADATA, CLIENT_AUTH (see the script).
  using Settings = std::map<std::string, std::string>;
  explicit SignInServer(Settings settings = {})
      : process_({(korvane::testing::source_dir() / "tests/oauth/peers/sign_in_server.mjs").string()},
                 {.env = with_source_dir(std::move(settings)), .ready_limit = std::chrono::seconds(20)}) {}

  bool running() const { return process_.ready(); }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(process_.port()); }
  std::string url(std::string_view path = "/mcp") const { return origin() + std::string(path); }

  // The client secret its registrations issue under CLIENT_AUTH.
  static constexpr std::string_view kClientSecret = "s3:cr+t/=&\u00e9 x";

  // The requests the server saw with this method and path: {method, path, query, authorization,
  // accept, contentType, protocolVersion, body}.
  std::vector<Json> requests_to(std::string_view method, std::string_view path) const {
    std::vector<Json> out;
    for (auto& r : Json::parse(browser_get(url("/_log")).body)) {
      if (r["method"] == method && r["path"] == path) out.push_back(r);
    }
    return out;
  }

 private:
  static std::map<std::string, std::string> with_source_dir(std::map<std::string, std::string> settings) {
    settings["KORVANE_SOURCE_DIR"] = korvane::testing::source_dir().string();
    return settings;
  }
  korvane::testing::NodeProcess process_;
};

}  // namespace korvane::test
