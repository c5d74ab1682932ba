/*
 * Provides the fixture, Node peers and answer checks that the integration tests build on. The
 * fixture creates a harness over the test's data home at first use, and its teardown ends that
 * harness and judges its exit. Servers are added by a server_add request whose answer goes through
 * ok_value, which records a failure without stopping the test.
 */
#include "integration/integration_support.hpp"

#include <chrono>
#include <cstdlib>

namespace korvane::integration {

using namespace std::chrono_literals;

std::filesystem::path source_dir() { return korvane::testing::source_dir(); }

std::string node_program() { return korvane::testing::node_program(); }

std::filesystem::path everything_server() {
  return source_dir() / "tests/peers/node_modules/@modelcontextprotocol/server-everything/dist/index.js";
}

std::filesystem::path peer_script(const std::string& name) { return source_dir() / "tests/integration/peers" / name; }

int free_port() { return korvane::testing::free_port(); }

namespace {

korvane::testing::NodeProcessOptions server_options(int port, const std::vector<std::string>& extra_env) {
  korvane::testing::NodeProcessOptions options{
      .ready = korvane::testing::NodeProcessOptions::Ready::PortAccepts, .port = port, .ready_limit = 15s};
  options.env["PORT"] = std::to_string(port);
  for (const auto& entry : extra_env) {
    const auto equals = entry.find('=');
    // Only the first equals sign splits an entry: "A=b=c" sets A to "b=c", and a bare "A" sets it
    // to empty text.
    options.env[entry.substr(0, equals)] = equals == std::string::npos ? "" : entry.substr(equals + 1);
  }
  return options;
}

}  // namespace

NodeServer::NodeServer(std::vector<std::string> args, const std::vector<std::string>& extra_env)
    : process_(std::move(args), server_options(free_port(), extra_env)) {}

std::string NodeServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port()) + path;
}

void IntegrationTest::TearDown() {
  if (harness_) {
    // Ending the harness before printing means the text includes what it wrote while exiting, and
    // that a bad exit itself counts for HasFailure.
    harness_->expect_clean_end();
    if (HasFailure()) std::cerr << "harness standard error:\n" << harness_->stderr_text() << "\n";
    harness_.reset();
  }
}

// The reference is valid until restart_harness replaces the session; call harness() again after
// that.
HarnessSession& IntegrationTest::harness() {
  if (!harness_) harness_ = std::make_unique<HarnessSession>(data_home_);
  return *harness_;
}

void IntegrationTest::restart_harness() {
  // The old harness must be gone before the next one opens the same data home. The assignment
  // below builds the new session before it destroys the old, so without this call both would run
  // at once.
  if (harness_) harness_->expect_clean_end();
  harness_ = std::make_unique<HarnessSession>(data_home_);
}

std::string IntegrationTest::add_stdio_server(const std::string& name, const std::string& command,
                                              std::vector<std::string> args, Json env) {
  Json env_keys = Json::array();
  // Only the names go into the transport; the values travel in secrets. An env of {"TOKEN": "x"}
  // gives envKeys ["TOKEN"].
  for (auto& [key, value] : env.items()) env_keys.push_back(key);
  auto answer = harness().call(
      "server_add", {{"name", name},
                     {"transport", {{"transport", "stdio"}, {"command", command}, {"args", args}, {"envKeys", env_keys}}},
                     {"secrets", {{"env", env}}}});
  return ok_value(answer).value("id", "");
}

std::string IntegrationTest::add_http_server(const std::string& name, const std::string& url, const std::string& auth,
                                             Json secrets) {
  Json header_names = Json::array();
  if (secrets.contains("headers")) {
    for (auto& [key, value] : secrets["headers"].items()) header_names.push_back(key);
  }
  auto answer = harness().call(
      "server_add",
      {{"name", name},
       {"transport", {{"transport", "http"}, {"url", url}, {"auth", auth}, {"headerNames", header_names}}},
       {"secrets", secrets}});
  return ok_value(answer).value("id", "");
}

Json ok_value(const Json& answer) {
  EXPECT_TRUE(answer.is_object() && answer.contains("ok")) << answer.dump();
  // Null is returned both for an error and for a command whose "ok" value is null; only the
  // recorded failure tells them apart.
  return answer.is_object() ? answer.value("ok", Json(nullptr)) : Json(nullptr);
}

std::string err_text(const Json& answer) {
  EXPECT_TRUE(answer.is_object() && answer.contains("err")) << answer.dump();
  return answer.is_object() && answer.contains("err") && answer["err"].is_string() ? answer["err"].get<std::string>()
                                                                                    : std::string();
}

}  // namespace korvane::integration
