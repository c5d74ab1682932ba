// A request of megabytes (a tool call with a large argument, as a proxy client may send) is
// written out on the compute pool, not on the event loop, over either transport: on a runtime of
// one thread, nothing of the argument's size is allocated on that thread while the call is made.
#include <gtest/gtest.h>

#include "http_test_support.hpp"
#include "mcp_client/stdio_connect.hpp"
#include "support/large_allocations.hpp"

namespace korvane {
namespace {

using namespace korvane::test;

class LargeRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [sender, receiver] = make_unbounded_channel<McpEvent>(runtime.executor());
    manager->set_event_sender(std::move(sender));
    events = std::move(receiver);
  }

  // Calls get-sum with a `blob` argument the server ignores, counting on the loop's thread what
  // is allocated of at least `at_least` bytes meanwhile; the count and the sum's text.
  std::pair<std::size_t, std::string> call_with_blob(const PeerHandle& peer, std::string blob, std::size_t at_least) {
    Json params = tool_call("get-sum", {{"a", 2}, {"b", 3}, {"blob", std::move(blob)}});
    return run_on(runtime, [](PeerHandle peer, Json params, std::size_t at_least)
                               -> boost::asio::awaitable<std::pair<std::size_t, std::string>> {
      test::LargeAllocations on_loop(at_least);
      auto answer = co_await peer.request("tools/call", std::move(params));
      co_return std::pair{on_loop.count(), answer ? (*answer)["content"][0].value("text", "") : answer.error().message()};
    }(peer, std::move(params), at_least));
  }

  Runtime runtime;
  std::shared_ptr<McpManager> manager = std::make_shared<McpManager>();
  ChannelReceiver<McpEvent> events;
};

TEST_F(LargeRequestTest, ALargeRequestIsWrittenOffTheLoopOverEitherTransport) {
  if (!LargeAllocations::counts()) GTEST_SKIP() << "allocations are not counted in this build";
  constexpr std::size_t kBlob = 3 * 1024 * 1024;
  std::optional<NodeHttpServer> http_server;
  for (const bool over_http : {false, true}) {
    SCOPED_TRACE(over_http ? "streamable HTTP" : "stdio");
    std::expected<std::shared_ptr<McpClientService>, McpError> service;
    if (over_http) {
      http_server.emplace(std::vector<std::string>{everything_server().string(), "streamableHttp"}, free_port());
      ASSERT_TRUE(http_server->running());
      service = run_on(runtime, connect_http_service(manager, "http", http_server->url(), std::nullopt, {}, {}));
    } else {
      service = run_on(runtime, connect_stdio_service(manager, "stdio", "node", {everything_server().string(), "stdio"}, {}, {}));
    }
    ASSERT_TRUE(service) << service.error().to_string();
    const auto [large, text] = call_with_blob((*service)->peer(), std::string(kBlob, 'b'), kBlob);
    EXPECT_NE(text.find('5'), std::string::npos) << text;
    EXPECT_EQ(large, 0u) << "the request was written on the event loop's thread";
    run_on(runtime, (*service)->cancel_and_wait());
  }
}

}  // namespace
}  // namespace korvane
