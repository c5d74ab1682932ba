/*
 * Follows the proxy's access token through its two commands: reveal, which creates one when none
 * is stored, and regenerate, which always makes a new one. Tests compare three things that can
 * differ: the answer, the entry in the encrypted secrets file and the live token held in the proxy
 * state. Reveal touches the first two; regenerate also replaces the live one, but only after the
 * store has been written. The failure tests break or damage the secrets file between calls and
 * check that neither the old token nor the unreadable file is lost.
 */
#include <set>
#include <thread>

#include "commands/commands_fixture.hpp"
#include "commands/proxy_token.hpp"
#include "proxy/token_mask.hpp"
#include "telemetry/logging.hpp"

namespace korvane {
namespace {

using testing::kFailedSave;
using testing::read_file;
using testing::write_file;

const std::string kStoreFailure = "failed to store proxy token: " + std::string(kFailedSave);

// "mcp_kv_" then 24 lowercase hex digits, the 13th the UUID version and the 17th its variant.
::testing::AssertionResult is_proxy_token(const std::string& token) {
  // The prefix has 7 characters and the digits 24, so 31 in all. This goes first because the fixed
  // positions read further down exist only at that length.
  if (token.size() != 31) return ::testing::AssertionFailure() << token << " has " << token.size() << " characters";
  if (!token.starts_with("mcp_kv_")) return ::testing::AssertionFailure() << token << " lacks the prefix";
  const std::string digits = token.substr(7);
  for (char c : digits) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return ::testing::AssertionFailure() << token << " holds '" << c << "'";
    }
  }
  if (digits[12] != '4') return ::testing::AssertionFailure() << token << ": digit 13 is not 4";
  // A UUID variant has the top bits 10, which leaves the hex digits 8, 9, a and b.
  if (std::string_view("89ab").find(digits[16]) == std::string_view::npos) {
    return ::testing::AssertionFailure() << token << ": digit 17 is not a UUID variant";
  }
  return ::testing::AssertionSuccess();
}

SecretBundle only_token(const std::string& token) { return SecretBundle{token, {}, {}, std::nullopt}; }

class CommandsProxyToken : public testing::CommandsFixture {
 protected:
  std::string reveal() { return answer("proxy_token_reveal", "{}").get<std::string>(); }
  std::string regenerate() { return answer("proxy_token_regenerate", "{}").get<std::string>(); }

  // Reads the file and not the state in memory. An empty result means that there is no entry,
  // which differs from an entry without a token.
  std::optional<SecretBundle> stored_entry() {
    auto secrets = secrets_on_disk();
    auto found = secrets.find(std::string(kProxySecretsId));
    if (found == secrets.end()) return std::nullopt;
    return found->second;
  }
  // The lambda returns a copy, so the value can still be used after access to the shared token has
  // ended.
  std::optional<std::string> live_token() { return state->proxy->token.with([](auto& token) { return token; }); }
};

TEST_F(CommandsProxyToken, EveryNewTokenHasTheFormatAndNoTwoAreAlike) {
  std::set<std::string> seen;
  for (int i = 0; i < 500; ++i) {
    const std::string token = new_proxy_token();
    ASSERT_TRUE(is_proxy_token(token));
    seen.insert(token);
  }
  EXPECT_EQ(seen.size(), 500u);
  EXPECT_FALSE(std::filesystem::exists(dir / "secrets.enc")) << "making a token stores nothing";
}

TEST_F(CommandsProxyToken, TheFirstRevealCreatesAndStoresTheTokenAndLaterOnesAnswerIt) {
  const std::string token = reveal();
  EXPECT_TRUE(is_proxy_token(token));
  EXPECT_EQ(stored_entry(), only_token(token)) << "the entry holds the token and nothing else";
  EXPECT_EQ(reveal(), token);
  EXPECT_EQ(live_token(), std::nullopt) << "revealing installs no live token";

  // After a restart the store is opened afresh from the same file and key.
  SecretStore reopened{dir / "secrets.enc", state->secrets.lock()->keys};
  // The two null services are enough, since revealing a token needs neither of them.
  AppState restarted(nullptr, nullptr, state->proxy, state_file, AppData{}, std::move(reopened));
  EXPECT_EQ(reveal_proxy_token(restarted), token);
  EXPECT_EQ(proxy_token_reveal(restarted), answer_text(token));
}

TEST_F(CommandsProxyToken, AnEntryWithoutATokenGetsOneAndKeepsNothingElse) {
  // The other fields are all filled, so the comparison with a bare token entry shows that the
  // whole entry is replaced and not completed.
  SecretBundle without_token{std::nullopt, {{"X-Key", "h"}}, {{"API_KEY", "e"}}, OAuthCreds{"c", Json{{"a", 1}}}};
  ASSERT_TRUE(put_server_secrets(*state->secrets.lock(), kProxySecretsId, without_token));
  const std::string token = reveal();
  EXPECT_TRUE(is_proxy_token(token));
  EXPECT_EQ(stored_entry(), only_token(token));
}

TEST_F(CommandsProxyToken, AStoredTokenIsAnsweredAsItIs) {
  // "abc" fails the format check above, yet it is answered unchanged: reveal does not validate
  // what is stored, and makes a token only when there is none.
  ASSERT_TRUE(put_server_secrets(*state->secrets.lock(), kProxySecretsId, only_token("abc")));
  EXPECT_EQ(reveal(), "abc");
  EXPECT_EQ(mask_proxy_token(reveal()), "mcp_kv_\u2026abc");
}

TEST_F(CommandsProxyToken, OtherServersSecretsAreLeftAlone) {
  const SecretBundle server{"server-token", {{"H", "v"}}, {}, std::nullopt};
  ASSERT_TRUE(put_server_secrets(*state->secrets.lock(), "s1", server));
  const std::string first = reveal();
  const std::string second = regenerate();
  // Comparing the whole map covers both directions: the server's entry is intact after two writes,
  // and the proxy has one entry holding the second token.
  EXPECT_EQ(secrets_on_disk(), (SecretMap{{"__proxy__", only_token(second)}, {"s1", server}}));
  EXPECT_NE(first, second);
}

TEST_F(CommandsProxyToken, RegenerateReplacesTheStoredAndTheLiveToken) {
  const std::string first = reveal();
  const std::string second = regenerate();
  EXPECT_TRUE(is_proxy_token(second));
  EXPECT_NE(second, first);
  EXPECT_EQ(stored_entry(), only_token(second));
  EXPECT_EQ(live_token(), second) << "live at once, whether or not the proxy runs";
  EXPECT_EQ(reveal(), second);

  const std::string third = regenerate();
  EXPECT_NE(third, second);
  EXPECT_EQ(live_token(), third);
}

TEST_F(CommandsProxyToken, RegenerateOnAFreshStoreCreatesTheEntry) {
  const std::string token = regenerate();
  EXPECT_TRUE(is_proxy_token(token));
  EXPECT_EQ(stored_entry(), only_token(token));
  EXPECT_EQ(live_token(), token);
}

TEST_F(CommandsProxyToken, AFailedFirstWriteStoresNothingAndTheNextRevealTriesAgain) {
  break_secret_saves();
  EXPECT_EQ(invoke("proxy_token_reveal", "{}"), "err:" + kStoreFailure);
  // The direct call gives the bare error text, and the "err:" in front of it comes from the
  // command layer.
  EXPECT_EQ(reveal_proxy_token(*state), std::unexpected(kStoreFailure));
  EXPECT_FALSE(std::filesystem::exists(dir / "secrets.enc"));
  mend_secret_saves();
  // No token from the failed attempt is remembered. This call starts over and stores what it
  // answers.
  const std::string token = reveal();
  EXPECT_TRUE(is_proxy_token(token));
  EXPECT_EQ(stored_entry(), only_token(token));
}

TEST_F(CommandsProxyToken, AFailedRegenerateKeepsTheOldTokenStoredAndLive) {
  // Regenerating makes the first token both stored and live, which a reveal would not, so both can
  // be checked after the failure.
  const std::string old = regenerate();
  break_secret_saves();
  EXPECT_EQ(invoke("proxy_token_regenerate", "{}"), "err:" + kStoreFailure);
  mend_secret_saves();
  EXPECT_EQ(stored_entry(), only_token(old));
  // The live token stays because it is replaced only after a successful write. Otherwise the proxy
  // would expect a token that the store does not hold.
  EXPECT_EQ(live_token(), old);
  EXPECT_EQ(reveal(), old);
}

// An unreadable file is set aside and reads as empty, so the next reveal makes a new token.
TEST_F(CommandsProxyToken, AnUnreadableStoreIsSetAsideAndANewTokenIsMade) {
  const std::string old = reveal();
  write_file(dir / "secrets.enc", "not a sealed store");
  ::testing::internal::CaptureStderr();
  const std::string token = reveal();
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(is_proxy_token(token));
  EXPECT_NE(token, old);
  // The damaged content is moved to the .bak name byte for byte before a new store takes its
  // place.
  EXPECT_EQ(read_file(dir / "secrets.enc.bak"), "not a sealed store");
  EXPECT_EQ(stored_entry(), only_token(token));
}

// When the unreadable file cannot be moved aside it is never written over: no token is made.
TEST_F(CommandsProxyToken, AnUnreadableStoreThatCannotBeSetAsideFailsBothCommandsAndIsKept) {
  std::filesystem::create_directories(dir / "secrets.enc.bak");
  // Together with the plain .bak this occupies 1001 names, .bak and .bak.1 up to .bak.1000, which
  // leaves no name to move the unreadable file to.
  for (int i = 1; i <= 1000; ++i) std::filesystem::create_directory(dir / ("secrets.enc.bak." + std::to_string(i)));
  write_file(dir / "secrets.enc", "unreadable but precious");
  const std::string failure = "err:failed to store proxy token: io: the unreadable secrets file could not be set "
                              "aside and is kept: " + (dir / "secrets.enc").string();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(invoke("proxy_token_reveal", "{}"), failure);
  EXPECT_EQ(invoke("proxy_token_regenerate", "{}"), failure);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(read_file(dir / "secrets.enc"), "unreadable but precious");
  // The refused regenerate has not made a token live either, since it failed at the store.
  EXPECT_EQ(live_token(), std::nullopt);
}

// The secrets lock spans the read, the creation and the write: concurrent first reveals agree.
TEST_F(CommandsProxyToken, RevealsRunningAtOnceAgreeOnOneToken) {
  // Sized before the threads start and not resized after, so the reference that a thread writes
  // through stays valid, and no two threads share an element.
  std::vector<std::string> tokens(8);
  std::vector<std::thread> threads;
  for (auto& token : tokens) {
    // "failed" stands in for an error and does not pass the format check, so an error in the first
    // thread is reported there and one in another breaks the comparison.
    threads.emplace_back([&] { token = reveal_proxy_token(*state).value_or("failed"); });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_TRUE(is_proxy_token(tokens.front()));
  for (const auto& token : tokens) EXPECT_EQ(token, tokens.front());
  EXPECT_EQ(stored_entry(), only_token(tokens.front()));
}

TEST_F(CommandsProxyToken, TheMaskedFormShowsTheLastFourCharacters) {
  const std::string token = reveal();
  EXPECT_EQ(mask_proxy_token(token), "mcp_kv_\u2026" + token.substr(27));
  // A token shorter than four characters is shown whole after the prefix. The last row counts
  // characters and not bytes: of its five, the "x" is dropped and the other four kept, although
  // they take 2, 3, 4 and 1 bytes in UTF-8.
  const struct {
    std::string_view token, masked;
  } cases[] = {
      {"", "mcp_kv_\u2026"},
      {"ab", "mcp_kv_\u2026ab"},
      {"zz_1234", "mcp_kv_\u20261234"},
      {"x\u00e9\u20ac\U0001F511z", "mcp_kv_\u2026\u00e9\u20ac\U0001F511z"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_proxy_token(c.token), c.masked) << c.token;
}

TEST_F(CommandsProxyToken, NeitherCommandLogsTheToken) {
  testing::TempFolder log_folder;
  LoggingOptions options;
  // The most detailed level, so that a token logged at any level would reach the files.
  options.filter_expression = "trace";
  std::string revealed, regenerated;
  {
    LogGuard logging = init_logging(log_folder.path(), options);
    revealed = reveal();
    regenerated = regenerate();
    // Flushing and then closing the guard with this block puts the log text in the files before
    // they are searched.
    logging.flush();
  }
  for (const auto& entry : std::filesystem::recursive_directory_iterator(log_folder.path())) {
    if (!entry.is_regular_file()) continue;
    const std::string text = read_file(entry.path());
    // Searches for the 24 digits without the prefix, so a token logged in part, with the prefix
    // cut off, is found as well.
    EXPECT_EQ(text.find(revealed.substr(7)), std::string::npos) << entry.path();
    EXPECT_EQ(text.find(regenerated.substr(7)), std::string::npos) << entry.path();
  }
}

}  // namespace
}  // namespace korvane
