// The proxy's connection bound against clients that take every place and keep it: clients without
// the token whose one request was refused, clients that open a connection and send nothing. A
// client with the token must still be served. Real sockets on 127.0.0.1, the proxy's own bound.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mcp/http2_test_support.hpp"
#include "mcp_client/manager.hpp"
#include "proxy/proxy_http.hpp"
#include "proxy/proxy_lifecycle.hpp"
#include "proxy/proxy_state.hpp"
#include "proxy_test_support.hpp"
#include "support/raw_http.hpp"

namespace korvane::testing {
namespace {

using namespace std::chrono_literals;
using namespace korvane::test;

constexpr std::string_view kToken = "places-test-token";
// The start of the SETTINGS frame the server opens an h2c connection with.
constexpr std::string_view kServerSettings{"\x00\x00\x0c\x04\x00\x00\x00\x00\x00", 9};

// Every place of the default bound taken, and as many more besides: the test holds both ends of
// each connection.
bool enough_descriptors(std::size_t connections) {
  const rlim_t wanted = static_cast<rlim_t>(connections * 2 + 256);
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur >= wanted) return true;
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted) return false;
  limit.rlim_cur = wanted;
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

class ProxyConnectionPlaces : public ::testing::Test {
 protected:
  void TearDown() override { run_on(runtime, stop_proxy(proxy)); }

  void start() {
    ProxyConfig config;
    config.auth = "bearer";
    config.port = 0;
    const auto token = [] { return std::expected<std::string, std::string>(std::string(kToken)); };
    auto started = run_on(runtime, start_proxy(proxy, mcp, {config, {}}, token, {}));
    ASSERT_TRUE(started) << started.error();
    port = get_proxy_address(*proxy).value_or(ProxyAddress{}).port;
  }

  // An initialize POST with the token on a connection of its own: its status, and how long the
  // answer took.
  std::pair<int, std::chrono::steady_clock::duration> initialize_with_token() const {
    const std::string body =
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
        R"("capabilities":{},"clientInfo":{"name":"raw","version":"1"}}})";
    const auto asked = std::chrono::steady_clock::now();
    RawHttpConnection client(port);
    client.send("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                "Accept: application/json, text/event-stream\r\nAuthorization: Bearer " +
                std::string(kToken) + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    const auto answer = client.read_response();
    return {response_status(answer.value_or("")), std::chrono::steady_clock::now() - asked};
  }

  Runtime runtime;
  std::shared_ptr<ProxyState> proxy = std::make_shared<ProxyState>(runtime.executor());
  std::shared_ptr<McpManager> mcp = std::make_shared<McpManager>();
  int port = 0;
};

TEST_F(ProxyConnectionPlaces, AClientWithTheTokenIsServedWhileOthersHoldEveryPlace) {
  const std::size_t places = ProxyListenerOptions{}.max_connections;
  const std::size_t holders = places + 8;
  if (!enough_descriptors(holders)) GTEST_SKIP() << "too few file descriptors for " << holders << " connections";
  const std::string preface = std::string(kHttp2Preface) + frame_bytes(kSettingsFrame, 0, 0, "");
  struct Case {
    const char* name;
    std::function<bool(RawHttpConnection&)> hold;  // false when the holder did not get what it came for
  };
  const std::vector<Case> cases{
      {"h2c clients without the token, refused once",
       [&](RawHttpConnection& holder) {
         holder.send(preface + frame_bytes(kHeadersFrame, kEndStream | kEndHeaders, 1, request_head("POST", "/mcp")));
         return holder.received(kUnauthorizedBody, 5s);
       }},
      {"h2c clients that only open the connection",
       [&](RawHttpConnection& holder) {
         holder.send(preface);
         return holder.received(kServerSettings, 5s);
       }},
      {"HTTP/1.1 clients that send nothing", [](RawHttpConnection& holder) { return holder.connected(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    std::vector<std::unique_ptr<RawHttpConnection>> held;
    std::size_t held_well = 0;
    for (std::size_t i = 0; i < holders; ++i) {
      held.push_back(std::make_unique<RawHttpConnection>(port));
      if (c.hold(*held.back())) ++held_well;
    }
    EXPECT_EQ(held_well, holders) << "every holder got its place";

    const auto [status, waited] = initialize_with_token();
    EXPECT_EQ(status, 200) << "served while the holders still keep their connections";
    std::printf("[ figure ] %s: %zu of them at a bound of %zu; the client with the token had %d after %.1f ms\n",
                c.name, holders, places, status, std::chrono::duration<double, std::milli>(waited).count());
    run_on(runtime, stop_proxy(proxy));
  }
}

}  // namespace
}  // namespace korvane::testing
