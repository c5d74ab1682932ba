// The proxy's access token through the whole program: kept across restarts, replaced on demand.
#include <regex>

#include "integration/records_support.hpp"

namespace korvane::integration {
namespace {

using CommandsProxyTokenThroughHarness = IntegrationTest;

// Follows the proxy's token through reveal, restart and regenerate, and through writes that fail.
// Each reveal is compared with the token held before, so a silent replacement shows up at once.
// The logs are read only after the last session has finished. The shape is a 7-character prefix
// and 24 hex digits, with the 4 and the [89ab] digit where a version 4 UUID has its version and
// variant.
const std::regex kTokenShape("mcp_kv_[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{7}");

// Every log file the harness wrote, concatenated.
std::string all_logs(const HarnessSession& session) {
  std::string text;
  const auto folder = session.data_dir() / "logs";
  if (!std::filesystem::exists(folder)) return text;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) text += read_file(entry.path());
  return text;
}

TEST_F(CommandsProxyTokenThroughHarness, TheTokenSurvivesARestartUntilItIsRegenerated) {
  const Json first = ok_value(harness().call("proxy_token_reveal"));
  ASSERT_TRUE(first.is_string());
  const std::string token = first.get<std::string>();
  EXPECT_TRUE(std::regex_match(token, kTokenShape)) << token;
  EXPECT_EQ(ok_value(harness().call("proxy_token_reveal")), token);

  restart_harness();
  EXPECT_EQ(ok_value(harness().call("proxy_token_reveal")), token);

  // Asking for the secrets of the id "__proxy__" must look like asking for a server that has none.
  const Json no_secrets = {{"bearerToken", nullptr}, {"headers", Json::object()}, {"env", Json::object()},
                           {"oauthFlowId", nullptr}};
  EXPECT_EQ(ok_value(harness().call("server_secrets", {{"id", "__proxy__"}})), no_secrets)
      << "the token leaves only through reveal and regenerate";

  const std::string renewed = ok_value(harness().call("proxy_token_regenerate")).get<std::string>();
  EXPECT_TRUE(std::regex_match(renewed, kTokenShape)) << renewed;
  EXPECT_NE(renewed, token);
  EXPECT_EQ(ok_value(harness().call("proxy_token_reveal")), renewed);

  restart_harness();
  auto& session = harness();
  EXPECT_EQ(ok_value(session.call("proxy_token_reveal")), renewed);

  // Neither token's digits reach the log files or standard error.
  session.finish();
  const std::string logs = all_logs(session);
  // substr(7) cuts off the fixed prefix, so the digits are found even where they were logged
  // without it.
  EXPECT_EQ(logs.find(token.substr(7)), std::string::npos);
  EXPECT_EQ(logs.find(renewed.substr(7)), std::string::npos);
  EXPECT_EQ(session.stderr_text().find(renewed.substr(7)), std::string::npos);
}

TEST_F(CommandsProxyTokenThroughHarness, AFailedWriteAnswersTheStoreErrorAndKeepsTheOldToken) {
  auto& session = harness();
  const std::string failure = "failed to store proxy token: " + std::string(kFailedWrite);
  break_saves_of(session, "secrets.enc");
  // The first reveal has to store the new token before answering; when that fails it gives the
  // error and no token.
  EXPECT_EQ(err_text(session.call("proxy_token_reveal")), failure);
  EXPECT_FALSE(std::filesystem::exists(session.data_dir() / "secrets.enc"));
  mend_saves_of(session, "secrets.enc");

  const Json token = ok_value(session.call("proxy_token_reveal"));
  break_saves_of(session, "secrets.enc");
  EXPECT_EQ(err_text(session.call("proxy_token_regenerate")), failure);
  // The reveal works although saving is still broken, since an existing token needs no write.
  EXPECT_EQ(ok_value(session.call("proxy_token_reveal")), token);
}

}  // namespace
}  // namespace korvane::integration
