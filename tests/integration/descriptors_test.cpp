// The whole program out of file descriptors, as very many idle proxy connections leave it: the
// commands that need a file answer the error, and the next start finds the data folder as it was.
#include <sys/resource.h>

#include <set>

#include "integration/records_support.hpp"
#include "support/eventually.hpp"
#include "support/raw_http.hpp"

namespace korvane::integration {
namespace {

using korvane::testing::RawHttpConnection;

using IntegrationDescriptors = IntegrationTest;

// With a null new limit prlimit only reads. If it fails, the check is recorded and the limits come
// back as zeros.
struct rlimit descriptor_limits(pid_t pid) {
  struct rlimit limits{};
  EXPECT_EQ(::prlimit(pid, RLIMIT_NOFILE, nullptr, &limits), 0);
  return limits;
}

// The descriptor numbers the process holds.
std::set<int> open_descriptors(pid_t pid) {
  // A sorted set, so its last element is the highest number held; the test below works out its
  // limit from that.
  std::set<int> numbers;
  std::error_code ignored;
  // Each entry in this folder is named after a descriptor number. A process that has gone gives an
  // empty set.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored)) {
    numbers.insert(std::stoi(entry.path().filename().string()));
  }
  return numbers;
}

// Whether every descriptor number below `limit` is taken.
bool all_taken_below(pid_t pid, int limit) {
  // Works on one snapshot. A process whose limit is n can use the numbers 0 to n - 1, so once all
  // of them are taken its next open fails.
  const auto numbers = open_descriptors(pid);
  for (int n = 0; n < limit; ++n) {
    if (!numbers.contains(n)) return false;
  }
  return true;
}

// Matches ".bak" anywhere in a name, so a suffix after it is found too; folders below this one are
// not searched.
std::vector<std::string> set_aside_copies(const std::filesystem::path& dir) {
  std::vector<std::string> copies;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().filename().string().find(".bak") != std::string::npos) copies.push_back(entry.path().string());
  }
  return copies;
}

TEST_F(IntegrationDescriptors, TheSoftLimitIsRaisedToTheHardLimitAtStart) {
  struct rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct rlimit low = saved;
  // The soft limit may not exceed the hard one, hence the minimum: a hard limit of 4096 gives 256,
  // one of 100 gives 100. The hard limit stays, since an ordinary process could not raise it
  // again.
  low.rlim_cur = std::min<rlim_t>(saved.rlim_max, 256);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  auto& session = harness();  // inherits the low soft limit
  ::setrlimit(RLIMIT_NOFILE, &saved);
  // An answered command shows that the start is over, so the limit is not read too early.
  ok_value(session.call("app_info"));
  EXPECT_EQ(descriptor_limits(session.pid()).rlim_cur, saved.rlim_max);
}

TEST_F(IntegrationDescriptors, OutOfDescriptorsAddAndSecretsAnswerTheErrorAndTheFilesStay) {
  const std::string id = add_http_server("Remote", "http://127.0.0.1:9/mcp", "bearer", {{"bearerToken", "tok-1"}});
  auto& session = harness();
  const int port = free_port();
  const Json config = {{"hostMode", "loopback"}, {"customHost", ""}, {"port", port}, {"auth", "none"}};
  ok_value(session.call("proxy_set_config", {{"config", config}}));
  ASSERT_EQ(ok_value(session.call("proxy_start"))["running"], true);
  const auto dir = session.data_dir();
  // Both files are kept as text before the shortage, to be compared in full after the failed
  // commands.
  const std::string state_before = read_file(dir / "app_state.json");
  const std::string secrets_before = read_file(dir / "secrets.enc");

  // A few descriptors above those held now are left; idle proxy connections take them, and
  // more wait in the listener's queue for any that come free.
  const int limit = *open_descriptors(session.pid()).rbegin() + 8;
  // The hard limit comes down with the soft one, so raising the soft limit to the hard one gains
  // nothing. If 20 is the highest number held, the limit is 28 and 27 the last usable number.
  const struct rlimit capped{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
  ASSERT_EQ(::prlimit(session.pid(), RLIMIT_NOFILE, &capped, nullptr), 0);
  const std::string body =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
      R"("capabilities":{},"clientInfo":{"name":"idle","version":"1"}}})";
  const std::string request = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                              "Accept: application/json, text/event-stream\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
  std::vector<std::unique_ptr<RawHttpConnection>> idle;
  // More connections than the program can have descriptors: with a limit of 28 there are 60, so at
  // least 32 stay unaccepted. They still count as connected, because the kernel completes the
  // handshake for the queue.
  for (int i = 0; i < limit + 32; ++i) {
    idle.push_back(std::make_unique<RawHttpConnection>(port));
    ASSERT_TRUE(idle.back()->connected());
    idle.back()->send(request);
  }
  // The program accepts in its own time, so the commands wait until no number is free.
  ASSERT_TRUE(testing::eventually([&] { return all_taken_below(session.pid(), limit); }, 60s));

  const std::string reason = "io: Too many open files (os error 24)";
  EXPECT_EQ(err_text(session.call("server_add", {{"name", "Local"},
                                                 {"transport", {{"transport", "stdio"}, {"command", "node"},
                                                                {"args", Json::array()}, {"envKeys", Json::array()}}},
                                                 {"secrets", Json::object()}})),
            reason);
  // Reading the secrets fails in the same way, as it needs to open a file too.
  EXPECT_EQ(err_text(session.call("server_secrets", {{"id", id}})), reason);
  EXPECT_EQ(read_file(dir / "app_state.json"), state_before);
  EXPECT_EQ(read_file(dir / "secrets.enc"), secrets_before);
  EXPECT_EQ(set_aside_copies(dir), std::vector<std::string>{});
  idle.clear();

  // The cap was set on the old process, so the new one starts without it.
  restart_harness();
  const Json servers = ok_value(harness().call("servers_list"));
  // One server: the add that answered an error has left nothing behind.
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_EQ(servers[0]["id"], id);
  EXPECT_EQ(ok_value(harness().call("server_secrets", {{"id", id}}))["bearerToken"], "tok-1");
}

}  // namespace
}  // namespace korvane::integration
