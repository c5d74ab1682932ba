#include <gtest/gtest.h>

#include "updater/updater_fixture.hpp"

namespace korvane {
namespace {

using std::chrono::milliseconds;
using testing::eventually;
using testing::new_program;
using testing::read_file;
using testing::TestHttpServer;

class SlowDownloadTest : public testing::UpdaterFixture {
 protected:
  // A package small enough that even a trickle of it ends in a few seconds.
  static std::string small_program() { return "#!/bin/sh\necho new program\n" + std::string(300, '#') + "\n"; }

  std::uint64_t finished_events() {
    std::lock_guard lock(events_mutex);
    return std::count_if(events.begin(), events.end(),
                         [](const Event& event) { return event.payload["event"] == "Finished"; });
  }
};

// A server that keeps the download alive with a byte now and then never trips the idle limit;
// one that never answers is given up the same way, since the stretches count from the request.
TEST_F(SlowDownloadTest, ADownloadBelowTheMinimumRateIsGivenUpAndEndsItsTransfer) {
  struct Case {
    const char* name;
    std::function<void()> arrange;  // what the service does stays on once set, so never answering comes last
  };
  const Case cases[] = {
      {"a byte every 5 ms", [&] { service.send_package_slowly(1, milliseconds(5)); }},
      {"a head that never comes", [&] { service.never_answer_package(); }},
  };
  for (const auto& c : cases) {
    service.publish("1.0.3", small_program());
    c.arrange();
    auto options = service.options();
    options.minimum_download_rate = {64 * 1024, milliseconds(100)};
    Updater updater(runtime.executor(), options);
    const auto rid = found_rid(updater);
    const int departures = service.server().client_departures();
    auto outcome = command(updater, "plugin:updater|download_and_install", {{"rid", rid}, {"onEvent", "download"}});
    expect_nothing_installed(updater, rid, outcome, "the update download was too slow: ", c.name);
    if (outcome) continue;
    EXPECT_TRUE(
        outcome.error().ends_with(" in 100 ms, below the minimum of 65536 bytes a second; nothing was installed"))
        << c.name << ": " << outcome.error();
    EXPECT_EQ(finished_events(), 0u) << c.name;
    EXPECT_TRUE(eventually([&] { return service.server().client_departures() > departures; }))
        << c.name << ": the download given up leaves the server";
  }
}

TEST_F(SlowDownloadTest, ADownloadThatKeepsAboveTheMinimumOverManyStretchesIsInstalled) {
  const std::string package = new_program();
  service.publish("1.0.3", package);
  // About forty pieces 25 ms apart: some four stretches, each bringing far more than it asks.
  service.send_package_slowly(8 * 1024, milliseconds(25));
  auto options = service.options();
  options.minimum_download_rate = {1024, milliseconds(250)};
  Updater updater(runtime.executor(), options);
  auto installed = command(updater, "plugin:updater|download_and_install", {{"rid", found_rid(updater)}});
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(read_file(service.program()), package);
  EXPECT_EQ(service.folder_entries(), std::vector<std::string>{"mcp-korvane"});
}

}  // namespace
}  // namespace korvane
