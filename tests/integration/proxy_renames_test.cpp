// The names of the aggregate endpoint after the route table changes: servers whose names give the
// same slug are told apart by suffixes in list order, so deleting one moves the names of those
// after it to other servers. A client of the proxy that listed them is told to list again.
#include <chrono>
#include <fstream>
#include <thread>

#include "integration/records_support.hpp"
#include "support/eventually.hpp"

namespace korvane::integration {
namespace {

using korvane::testing::NodeProcess;
using korvane::testing::NodeProcessOptions;

class ProxyRenames : public IntegrationTest {
 protected:
  std::string add_server(const std::string& name) {
    const std::string id =
        add_stdio_server(name, node_program(), {(source_dir() / "tests/proxy/peers/upstream_server.mjs").string()},
                         {{"KORVANE_SOURCE_DIR", source_dir().string()}});
    EXPECT_EQ(ok_value(harness().call("server_connect", {{"id", id}})), nullptr) << name;
    return id;
  }
  void start_proxy() {
    port_ = free_port();
    const Json config = {{"hostMode", "loopback"}, {"customHost", ""}, {"port", port_}, {"auth", "none"}};
    ok_value(harness().call("proxy_set_config", {{"config", config}}));
    ASSERT_EQ(ok_value(harness().call("proxy_start"))["running"], true);
  }
  std::unique_ptr<NodeProcess> start_watcher() {
    NodeProcessOptions options{.ready = NodeProcessOptions::Ready::Started};
    options.env = {{"PROXY_URL", "http://127.0.0.1:" + std::to_string(port_) + "/mcp"},
                   {"CLIENT_NAME", "watcher"},
                   {"RESULT_FILE", result_file().string()},
                   {"KORVANE_SOURCE_DIR", source_dir().string()}};
    return std::make_unique<NodeProcess>(std::vector<std::string>{peer_script("proxy_list_watcher.mjs").string()},
                                         options);
  }
  std::filesystem::path result_file() const { return data_home_ / "watcher.json"; }
  // The watcher's last result once `done` holds for it; what it wrote last (null for nothing)
  // when that took too long.
  template <class Done>
  Json watched(Done done, std::chrono::seconds limit = std::chrono::seconds(20)) {
    Json written;
    testing::eventually([&] {
      Json read = Json::parse(testing::read_file(result_file()), nullptr, false);
      if (read.is_object()) written = std::move(read);
      return written.is_object() && done(written);
    }, limit);
    return written;
  }

  int port_ = 0;
};

// The echo tool of each server as the aggregate endpoint names it.
Json echo_tools(const Json& tools) {
  Json echoes = Json::array();
  for (const Json& name : tools) {
    const std::string text = name.get<std::string>();
    if (text.ends_with("__echo")) echoes.push_back(text);
  }
  return echoes;
}

TEST_F(ProxyRenames, DeletingAServerTellsTheClientsToListTheNamesThatMovedAgain) {
  const std::string first = add_server("My Server");
  add_server("my-server");
  add_server("MY SERVER");
  start_proxy();
  auto watcher = start_watcher();
  const Json listed = watched([](const Json& result) { return result.contains("tools"); });
  ASSERT_EQ(echo_tools(listed.value("tools", Json::array())),
            (Json{"my-server__echo", "my-server-2__echo", "my-server-3__echo"}))
      << listed.dump();
  ASSERT_EQ(listed["seen"], Json::array());

  // "my-server-2__echo" now names the third server's tool: the client hears that its tools and
  // prompts are named anew, and that the deleted server's resources are gone.
  EXPECT_EQ(ok_value(harness().call("server_delete", {{"id", first}})), nullptr);
  const Json told = watched([](const Json& result) { return result.value("seen", Json::array()).size() >= 3; });
  EXPECT_EQ(told.value("seen", Json()), (Json{"notifications/tools/list_changed", "notifications/prompts/list_changed",
                                              "notifications/resources/list_changed"}))
      << told.dump();
  EXPECT_EQ(echo_tools(told.value("tools", Json::array())), (Json{"my-server__echo", "my-server-2__echo"}))
      << told.dump();
}

}  // namespace
}  // namespace korvane::integration
