// The data folder removed while the program runs: the next write makes it again as a first start
// does, lock and key file included, so every change acknowledged afterwards is what the next
// start finds, and a second program on the folder is kept out. A second program that took the
// folder first gets it to itself: the first then refuses its writes.
#include "integration/records_support.hpp"

namespace korvane::integration {
namespace {

using IntegrationVanishedFolder = IntegrationTest;

const std::string kInUse = "another MCP Korvane is already using the data folder ";

TEST_F(IntegrationVanishedFolder, WritesAfterTheFolderWentAreKeptAndTheFolderStaysOwned) {
  auto& first = harness();
  add_http_server("Before", "http://127.0.0.1:9/before", "bearer", {{"bearerToken", "before-token"}});
  const auto dir = first.data_dir();
  ASSERT_TRUE(std::filesystem::exists(dir / "master.key"));
  std::filesystem::remove_all(dir);

  const std::string token = ok_value(first.call("proxy_token_regenerate"));
  const std::string after =
      add_http_server("After", "http://127.0.0.1:9/after", "bearer", {{"bearerToken", "after-token"}});
  EXPECT_TRUE(std::filesystem::exists(dir / "master.key"));
  EXPECT_TRUE(std::filesystem::exists(dir / "instance.lock"));

  // The folder is this program's again: a second start leaves at once.
  HarnessSession second(data_home_);
  EXPECT_EQ(second.finish(), 1);
  EXPECT_NE(second.stderr_text().find(kInUse + dir.string()), std::string::npos) << second.stderr_text();

  restart_harness();
  auto& next = harness();
  EXPECT_EQ(ok_value(next.call("proxy_token_reveal")), token);
  EXPECT_EQ(ok_value(next.call("server_secrets", {{"id", after}}))["bearerToken"], "after-token");
  EXPECT_EQ(ok_value(next.call("servers_list")).size(), 2u);
  EXPECT_FALSE(std::filesystem::exists(dir / "secrets.enc.bak")) << "the secret store was sealed with a lost key";
}

TEST_F(IntegrationVanishedFolder, AProgramThatTookTheFolderMeanwhileKeepsItAndTheFirstWritesNothing) {
  auto& first = harness();
  add_stdio_server("Kept", "node", {"server.js"});
  const auto dir = first.data_dir();
  std::filesystem::remove_all(dir);

  HarnessSession second(data_home_);
  ASSERT_TRUE(ok_value(second.call("servers_list")).empty());
  ASSERT_TRUE(std::filesystem::exists(dir / "instance.lock"));

  for (const auto& [command, args] : std::vector<std::pair<std::string, Json>>{
           {"ui_set_prefs", {{"prefs", {{"theme", "dark"}}}}},
           {"proxy_token_regenerate", Json::object()},
           {"server_add", {{"name", "Late"}, {"transport", {{"transport", "stdio"}, {"command", "node"}}}, {"secrets", Json::object()}}}}) {
    const std::string refusal = err_text(first.call(command, args));
    EXPECT_NE(refusal.find("io: " + kInUse + dir.string()), std::string::npos) << command << ": " << refusal;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "app_state.json"));
  EXPECT_FALSE(std::filesystem::exists(dir / "secrets.enc"));
  second.expect_clean_end();
}

}  // namespace
}  // namespace korvane::integration
