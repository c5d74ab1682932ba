#include "telemetry/analytics.hpp"

#include <gtest/gtest.h>

#include <regex>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "loopback_receiver.hpp"
#include "records/product.hpp"
#include "telemetry/install_id.hpp"
#include "telemetry/switches.hpp"
#include "telemetry_test_support.hpp"

namespace korvane {
namespace {

using korvane::testing::LoopbackReceiver;
using korvane::testing::read_file;
using korvane::testing::TempFolder;
using korvane::testing::write_file;

constexpr std::string_view kTestKey = "phc_TestKey0123456789abcdefghijklmnopqrstuvwxyzABCD";
constexpr std::string_view kTestId = "1b4e28ba-2d11-4c0e-8f3a-0c4b9d2e6a71";

class AnalyticsCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    set_distinct_id(std::string(kTestId));  // process-wide and set once; every test uses the same id
    ASSERT_EQ(distinct_id(), kTestId);
    analytics_enabled = true;
  }
  void TearDown() override { analytics_enabled = false; }

  // One sender per test: its destruction waits for what is still queued.
  std::shared_ptr<HttpPostSender> sender_ = make_background_http_sender();
  LoopbackReceiver receiver_;
  AnalyticsClient client_{{receiver_.base_url(), std::string(kTestKey), std::chrono::seconds(5)}, sender_};
};

TEST_F(AnalyticsCapture, SendsTheExactBody) {
  client_.capture("tool_run", nullptr);
  const auto requests = receiver_.wait_for(1);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/capture/");
  EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");
  EXPECT_EQ(requests[0].body,
            R"({"api_key":"phc_TestKey0123456789abcdefghijklmnopqrstuvwxyzABCD",)"
            R"("distinct_id":"1b4e28ba-2d11-4c0e-8f3a-0c4b9d2e6a71","event":"tool_run",)"
            R"("properties":{"$lib":"mcp-korvane","$lib_version":")" + std::string(kProductVersion) + R"("}})");
}

TEST_F(AnalyticsCapture, CallerPropertiesKeptAndLibraryOverwritten) {
  client_.capture("brief_exported", Json{{"item_count", 3}, {"$lib", "someone else"}});
  client_.capture("server_connected", Json::array({1, 2}));
  const auto requests = receiver_.wait_for(2);
  ASSERT_EQ(requests.size(), 2u);
  const std::string lib = R"("properties":{"$lib":"mcp-korvane","$lib_version":")" + std::string(kProductVersion);
  EXPECT_NE(requests[0].body.find(lib + R"(","item_count":3}})"), std::string::npos)
      << requests[0].body;
  EXPECT_NE(requests[1].body.find(lib + R"("}})"), std::string::npos);
}

TEST_F(AnalyticsCapture, NothingForOtherNamesOrWithTheSwitchOff) {
  client_.capture("Tool_run", nullptr);
  client_.capture("tool_run ", nullptr);
  client_.capture("server_deleted", nullptr);
  analytics_enabled = false;
  client_.capture("tool_run", nullptr);
  analytics_enabled = true;
  // One sender sends in order, so once this marker is in, nothing earlier is still on its way.
  client_.capture("proxy_started", nullptr);
  const auto requests = receiver_.wait_for(1);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].body.find(R"("event":"proxy_started")"), std::string::npos);
  EXPECT_EQ(receiver_.wait_for(2, std::chrono::milliseconds(200)).size(), 1u);
}

TEST(AnalyticsEvents, OnlyTheFourNames) {
  for (const char* name : {"tool_run", "proxy_started", "brief_exported", "server_connected"}) {
    EXPECT_TRUE(is_allowed_event(name)) << name;
  }
  for (const char* name : {"", "TOOL_RUN", "tool_runs", "app_started"}) EXPECT_FALSE(is_allowed_event(name)) << name;
}

TEST(AnalyticsEvents, WindowEventPropertiesCarryTheBriefCountOnly) {
  EXPECT_EQ(window_event_properties("brief_exported", 4), Json({{"item_count", 4}}));
  EXPECT_EQ(window_event_properties("brief_exported", std::nullopt), Json::object());
  EXPECT_EQ(window_event_properties("tool_run", 4), Json::object());
}

// A port that takes connections into its backlog and never answers on them: a request to it
// waits for its whole time-out.
class SilentListener {
 public:
  SilentListener() {
    listener_ = testing::listen_on_loopback(port_);
  }
  ~SilentListener() { ::close(listener_); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/capture/"; }

 private:
  int listener_ = -1;
  int port_ = 0;
};

// Going away, the sender sends what is still queued: the requests behind one that holds the
// sender up all reach the service, in order, although the sender went right after queueing them.
TEST(AnalyticsSender, WhatIsQueuedIsSentBeforeTheSenderGoes) {
  LoopbackReceiver receiver;
  SilentListener silent;
  auto sender = make_background_http_sender({.queue_capacity = 8, .drain_time = std::chrono::seconds(10)});
  sender->post({.url = silent.url(), .body = "{}", .headers = {}, .timeout = std::chrono::milliseconds(300)});
  for (int i = 0; i < 3; ++i) {
    sender->post({.url = receiver.base_url() + "/capture/", .body = "{\"n\":" + std::to_string(i) + "}", .headers = {}});
  }
  sender.reset();
  const auto requests = receiver.wait_for(3);
  ASSERT_EQ(requests.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(requests[i].body, "{\"n\":" + std::to_string(i) + "}");
}

// A service that never answers holds the sender's end no longer than the drain time, however long
// the queued requests' own time-outs: the program's exit does not wait on the network. The one
// request on its way when the end comes keeps its own (short) time-out.
TEST(AnalyticsSender, UnreachableServiceIsDroppedQuietly) {
  int port = 0;
  { LoopbackReceiver closed_soon; port = closed_soon.port(); }  // nothing listens there any more
  SilentListener silent;
  constexpr auto kRequestTimeout = std::chrono::seconds(60);
  auto sender = make_background_http_sender({.queue_capacity = 4, .drain_time = std::chrono::milliseconds(500)});
  sender->post({.url = silent.url(), .body = "{}", .headers = {}, .timeout = std::chrono::milliseconds(300)});
  sender->post({.url = "not a url", .body = "{}", .headers = {}});
  for (int i = 0; i < 2; ++i) sender->post({.url = silent.url(), .body = "{}", .headers = {}, .timeout = kRequestTimeout});
  for (int i = 0; i < 10; ++i) {  // beyond the queue bound: dropped, never waited for
    sender->post({.url = "http://127.0.0.1:" + std::to_string(port) + "/capture/", .body = "{}", .headers = {},
                  .timeout = kRequestTimeout});
  }
  const auto ending = std::chrono::steady_clock::now();
  sender.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - ending, kRequestTimeout / 4)
      << "the end waited for a silent service's time-out instead of the drain time";
}

TEST(InstallId, ReadsTrimmedIdWithoutRewriting) {
  TempFolder dir;
  write_file(dir.path() / "install_id", std::string(kTestId) + "\n");
  EXPECT_EQ(load_install_id(dir.path()), kTestId);
  EXPECT_EQ(read_file(dir.path() / "install_id"), std::string(kTestId) + "\n");
}

TEST(InstallId, CreatesANewIdWhenAbsentBlankOrNotText) {
  const std::regex uuid_v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  TempFolder dir;
  const auto folder = dir.path() / "not-yet-there";
  const std::string created = load_install_id(folder);
  EXPECT_TRUE(std::regex_match(created, uuid_v4)) << created;
  EXPECT_EQ(read_file(folder / "install_id"), created);  // no line feed
  EXPECT_EQ(load_install_id(folder), created);
  for (const std::string& content : {std::string(""), std::string(" \n\t"), std::string("\xFF\xFE")}) {
    write_file(folder / "install_id", content);
    const std::string fresh = load_install_id(folder);
    EXPECT_TRUE(std::regex_match(fresh, uuid_v4));
    EXPECT_NE(fresh, created);
    EXPECT_EQ(read_file(folder / "install_id"), fresh);
  }
}

}  // namespace
}  // namespace korvane
