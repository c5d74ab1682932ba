// What the log holds after the usual flows through the whole program: connects and their
// failures, disconnects, the proxy's start and stop, each as one line; and no secret of them,
// neither in the redacted tail that diagnostics copy nor in the files themselves.
#include <fstream>
#include <iterator>

#include "integration/integration_support.hpp"
#include "support/files.hpp"

namespace korvane::integration {
namespace {

using IntegrationActivityLog = IntegrationTest;

constexpr const char* kToken = "tok-7f3a9c1e5b2d4860";
constexpr const char* kHeaderValue = "hdr-c0ffee5eed1e55ba";

std::string all_log_files(const std::filesystem::path& data_dir) {
  std::string text;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(data_dir / "logs", error)) {
    text += testing::read_file(entry.path());
  }
  return text;
}

TEST_F(IntegrationActivityLog, TheFlowsAreLoggedWithoutTheirSecrets) {
  NodeServer guarded({peer_script("guarded_http_server.mjs").string()},
                     {std::string("EXPECTED_TOKEN=") + kToken, std::string("EXPECTED_KEY=") + kHeaderValue,
                      "KORVANE_SOURCE_DIR=" + source_dir().string()});
  const std::string good = add_http_server("Guarded", guarded.url(), "bearer",
                                           {{"bearerToken", kToken}, {"headers", {{"X-Api-Key", kHeaderValue}}}});
  const std::string wrong = add_http_server("Wrong key", guarded.url(), "bearer",
                                            {{"bearerToken", kToken}, {"headers", {{"X-Api-Key", "hdr-wrong-value"}}}});
  auto& session = harness();
  EXPECT_EQ(ok_value(session.call("server_connect", {{"id", good}})), nullptr);
  err_text(session.call("server_connect", {{"id", wrong}}));
  EXPECT_EQ(ok_value(session.call("server_disconnect", {{"id", good}})), nullptr);

  const Json config = {{"hostMode", "loopback"}, {"customHost", ""}, {"port", free_port()}, {"auth", "bearer"}};
  ok_value(session.call("proxy_set_config", {{"config", config}}));
  ok_value(session.call("proxy_start"));
  const std::string proxy_token = ok_value(session.call("proxy_token_reveal")).get<std::string>();
  ok_value(session.call("proxy_stop"));
  // Ending the program writes out every queued line.
  EXPECT_EQ(session.finish(), 0);

  const std::string files = all_log_files(session.data_dir());
  // The next start's diagnostics read the same day's file, redacted.
  restart_harness();
  const std::string tail = ok_value(harness().call("diagnostics_log_tail")).get<std::string>();
  // The raw files name the server; the tail redacts its id like any other identifier.
  EXPECT_NE(files.find("\"server_id\":\"" + good + "\""), std::string::npos) << files;
  for (const std::string& text : {files, tail}) {
    for (const char* line : {"\"message\":\"server connected\"", "\"message\":\"server connect failed\"",
                             "\"message\":\"server disconnected\"", "\"message\":\"proxy started\"",
                             "\"message\":\"proxy stopped\""})
      EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    for (const std::string& secret : {std::string(kToken), std::string(kHeaderValue), std::string("hdr-wrong-value"),
                                      proxy_token})
      EXPECT_EQ(text.find(secret), std::string::npos) << secret << "\n" << text;
  }
}

}  // namespace
}  // namespace korvane::integration
