// Connecting and disconnecting real servers through the whole program, over a child process and
// over streamable HTTP: the status events, the auto-restore record, the hinted failures, and the
// connection test that leaves nothing behind.
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <iterator>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "integration/integration_support.hpp"
#include "integration/records_support.hpp"
#include "support/eventually.hpp"

namespace korvane::integration {
namespace {

using IntegrationConnect = IntegrationTest;

// The three escaped bytes are an em dash in UTF-8. A hex escape swallows every hex digit that
// follows it, so the space after the last one has to stay: it ends the escape.
constexpr std::string_view kAuthHint = "Authentication required \xE2\x80\x94 the server rejected the credentials.";
// The tests match these hints as the start of an error text. In a failed connect a blank line and
// "details: transport: " follow, and the rest depends on the cause.
constexpr std::string_view kUnreachableHint = "Could not reach the server \xE2\x80\x94 check the URL.";
constexpr std::string_view kCommandNotFoundHint =
    "Command not found \xE2\x80\x94 check the command name (it must be on your PATH).";

// Reads the saved state file instead of asking the program, so a match shows that the record has
// been written out; auto_restore_get gives the program's own answer.
Json auto_connect_list(const HarnessSession& session) { return state_file(session)["auto_restore"]["autoConnectServers"]; }

// The "server-status" payloads the commands sent for `id`. The health monitor's own carry
// `detail`, or are a "connected" without `transport` (here every live connection has a label).
bool from_health_monitor(const Json& payload) {
  // For example, "connected" with transport "stdio" counts as a command's, a bare "connected" as
  // the monitor's, and an "error" without detail as a command's.
  return payload.contains("detail") || (payload["status"] == "connected" && !payload.contains("transport"));
}

// Keeps the order in which events_named lists the events. The tests depend on it by position: the
// first two entries for a first connect, the last one for a disconnect.
std::vector<Json> command_statuses(const HarnessSession& session, const std::string& id) {
  std::vector<Json> statuses;
  for (const auto& event : session.events_named("server-status")) {
    // A payload without an id reads as an empty string here, which is none of the ids the tests
    // ask for.
    const Json& payload = event["payload"];
    if (payload.value("id", "") == id && !from_health_monitor(payload)) statuses.push_back(payload);
  }
  return statuses;
}

// These are compared as whole objects, so a payload with one member too many, such as a transport
// beside "disconnected", does not match.
Json status(const std::string& id, const std::string& word) { return {{"id", id}, {"status", word}}; }
Json connected(const std::string& id, const std::string& label) {
  return {{"id", id}, {"status", "connected"}, {"transport", label}};
}

// The harness's child processes that are still running (zombies left out).
std::vector<int> live_children(pid_t parent) {
  // Holds direct children only; a process that a child starts itself is not counted.
  std::vector<int> children;
  const auto tasks = std::filesystem::path("/proc") / std::to_string(parent) / "task";
  // With an error code, a parent that has already gone gives an empty loop and an empty list
  // instead of an exception.
  std::error_code error;
  // Linux lists a child under the thread that started it, so the file of each thread has to be
  // read to find them all.
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::ifstream in(task.path() / "children");
    for (int child; in >> child;) {
      const std::string text = read_file(std::filesystem::path("/proc") / std::to_string(child) / "stat");
      // The program name stands in parentheses and may itself contain spaces or a ')', so the last
      // ')' marks its end. The state letter is two places on: in "412 (node) Z 400" the ')' is at
      // 9 and the Z at 11.
      const auto close = text.rfind(')');
      // A text without a ')', as when the child has gone and nothing could be read, is not counted
      // as running.
      if (close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z') children.push_back(child);
    }
  }
  return children;
}

// The running children once their number has come to `expected` (or after two seconds).
std::size_t children_settling_at(pid_t parent, std::size_t expected) {
  // The condition stores each count it takes, so after a time-out the caller's EXPECT_EQ reports
  // the number last seen and not just a failure.
  std::size_t count = 0;
  testing::eventually([&] { return (count = live_children(parent).size()) == expected; }, std::chrono::seconds(2));
  return count;
}

// GET of a path on 127.0.0.1:port; the body.
std::string http_get(int port, const std::string& path) {
  // The calls below block, so the io_context is needed to make the socket but is not run.
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  boost::system::error_code error;
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)}, error);
  if (error) return {};
  // HTTP/1.0 without keep-alive asks the server to close after its answer, and that close is what
  // ends the read below.
  const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  boost::asio::write(socket, boost::asio::buffer(request), error);
  std::string response;
  // Reads until the server closes. The end of the stream is itself reported as an error, so the
  // error is not checked; what arrived is in the response.
  boost::asio::read(socket, boost::asio::dynamic_buffer(response), error);
  // The body starts after the blank line that ends the head, four characters past where it is
  // found. Without a blank line the result is empty.
  const auto body = response.find("\r\n\r\n");
  return body == std::string::npos ? std::string() : response.substr(body + 4);
}

// The guarded server's open sessions; a session ends with the client's DELETE, which the
// server handles a moment after the client has moved on, so this waits briefly for `expected`.
int open_sessions(int port, int expected) {
  // -1 stands for no usable answer, so a server that cannot be reached is not mistaken for one
  // with 0 open sessions.
  int open = -1;
  testing::eventually([&] {
    // The last argument turns off exceptions: an empty or broken body gives a discarded value,
    // which is not an object, and the next poll tries again.
    Json answer = Json::parse(http_get(port, "/_sessions"), nullptr, false);
    open = answer.is_object() ? answer.value("open", -1) : -1;
    return open == expected;
  }, std::chrono::seconds(2));
  // The last number seen, whether or not it is the expected one, so that the caller's check can
  // show it.
  return open;
}

// The token and key set here are repeated as "tok-1" and "key-1" in the secrets of the tests
// below; the two sides have to change together.
class GuardedServer {
 public:
  GuardedServer()
      : server_({peer_script("guarded_http_server.mjs").string()},
                {"EXPECTED_TOKEN=tok-1", "EXPECTED_KEY=key-1", "KORVANE_SOURCE_DIR=" + source_dir().string()}) {}
  int port() const { return server_.port(); }
  std::string url() const { return server_.url(); }
  // Lets a test stop the server process with a signal while its socket stays open.
  pid_t pid() const { return server_.pid(); }

 private:
  NodeServer server_;
};

// The transport names the header but does not hold its value; that is passed apart from it, in the
// "headers" of the secrets.
Json http_transport_with_key_header(const std::string& url, const std::string& auth) {
  return {{"transport", "http"}, {"url", url}, {"auth", auth}, {"headerNames", {"X-Api-Key"}}};
}
// For server_test, which takes the transport itself where server_connect takes the id of a saved
// server.
Json stdio_everything() {
  return {{"transport", "stdio"}, {"command", "node"}, {"args", {everything_server().string(), "stdio"}}};
}

// "connecting", then "connected" with the label, and the id in the saved auto-restore record.
void connect_and_expect_remembered(HarnessSession& session, const std::string& id, const std::string& label) {
  // A successful server_connect answers null; the label comes with the status event.
  EXPECT_EQ(ok_value(session.call("server_connect", {{"id", id}})), nullptr);
  // The events are read once, without waiting, so both must have arrived by the time the call has
  // answered.
  auto statuses = command_statuses(session, id);
  // Guards the two indexes below. A failed ASSERT leaves this helper only; the test that called it
  // goes on.
  ASSERT_GE(statuses.size(), 2u);
  EXPECT_EQ(statuses[0], status(id, "connecting"));
  EXPECT_EQ(statuses[1], connected(id, label));
  // The whole list is compared, so the helper suits a test with one connected server. After a
  // second connect it also shows that the id is not listed twice.
  EXPECT_EQ(auto_connect_list(session), Json::array({id}));
}

// Expects this to be the only remembered server, since the list must be empty afterwards.
void disconnect_and_expect_forgotten(HarnessSession& session, const std::string& id) {
  EXPECT_EQ(ok_value(session.call("server_disconnect", {{"id", id}})), nullptr);
  EXPECT_EQ(command_statuses(session, id).back(), status(id, "disconnected"));
  EXPECT_EQ(auto_connect_list(session), Json::array());
}

// Follows one server through connect, reconnect and disconnect, checking the events, the saved
// record and the child processes at each stage.
TEST_F(IntegrationConnect, StdioServerConnectsAndDisconnectsAndIsRememberedMeanwhile) {
  const std::string id = add_stdio_server("Everything", "node", {everything_server().string(), "stdio"});
  auto& session = harness();
  connect_and_expect_remembered(session, id, "stdio");
  EXPECT_EQ(ok_value(session.call("auto_restore_get")),
            Json({{"autoConnectServers", {id}}, {"autoStartProxy", false}}));
  EXPECT_EQ(live_children(session.pid()).size(), 1u) << "the server runs as the harness's child";

  // Connecting again replaces the connection; the one before ends in the background.
  connect_and_expect_remembered(session, id, "stdio");
  // The helper looks at the first two statuses, which can be those of the first connect, so the
  // pair from the second is checked here at the end of the list.
  const auto statuses = command_statuses(session, id);
  EXPECT_EQ(statuses.at(statuses.size() - 2), status(id, "connecting"));
  EXPECT_EQ(statuses.back(), connected(id, "stdio"));
  // The replaced child may still be running when the call answers, so the count can be 2 for a
  // moment and is given time to settle.
  EXPECT_EQ(children_settling_at(session.pid(), 1), 1u);

  disconnect_and_expect_forgotten(session, id);
  // No waiting here: the child must have ended before server_disconnect answers.
  EXPECT_TRUE(live_children(session.pid()).empty());
}

// The noise is a plain sentence, a number too large for a double and a thousand unclosed brackets,
// so the reader of the output has to get past text that is not JSON, overflows or nests deeply.
TEST_F(IntegrationConnect, AStdioServerThatPrintsABannerAndLogsOnItsOutputConnectsAndServes) {
  // The reference server behind a start-up script that writes to the same output first.
  const std::string script = "echo 'Everything server starting...'; echo '1e400'; echo '" + std::string(1000, '[') +
                             "'; exec \"$0\" \"$1\" stdio";
  // With sh -c, the words after the script become $0 and $1: here node and the server's path. The
  // exec puts node in the shell's place, with the same process id, input and output.
  const std::string id = add_stdio_server("Noisy", "sh", {"-c", script, node_program(), everything_server().string()});
  auto& session = harness();
  connect_and_expect_remembered(session, id, "stdio");
  // A call with an answer shows that the stream still works after the noise, beyond the connect
  // itself.
  const Json echo = ok_value(session.call(
      "tool_call", {{"id", id}, {"tool", "echo"}, {"argsJson", R"({"message": "through"})"}, {"runToken", "r"}}));
  EXPECT_EQ(echo["content"][0]["text"], "Echo: through");
  disconnect_and_expect_forgotten(session, id);
}

TEST_F(IntegrationConnect, HttpServerConnectsAndDisconnects) {
  NodeServer everything({everything_server().string(), "streamableHttp"});
  // Stops here if the server did not start; the connect below would otherwise fail for a reason
  // that has nothing to do with the harness.
  ASSERT_TRUE(everything.running());
  const std::string id = add_http_server("Everything over HTTP", everything.url());
  auto& session = harness();
  connect_and_expect_remembered(session, id, "http");

  disconnect_and_expect_forgotten(session, id);
  // A fresh start on the same data shows that the disconnect was saved and not just forgotten in
  // memory.
  EXPECT_EQ(session.finish(), 0);
  restart_harness();
  EXPECT_EQ(ok_value(harness().call("auto_restore_get"))["autoConnectServers"], Json::array());
}

TEST_F(IntegrationConnect, BearerTokenAndCustomHeaderReachTheServer) {
  GuardedServer guarded;
  const std::string good = add_http_server("Guarded", guarded.url(), "bearer",
                                           {{"bearerToken", "tok-1"}, {"headers", {{"X-Api-Key", "key-1"}}}});
  // The token is right and only the header is wrong, so the refusal shows that the header's value
  // is sent and counts by itself.
  const std::string wrong_key = add_http_server("Wrong key", guarded.url(), "bearer",
                                                {{"bearerToken", "tok-1"}, {"headers", {{"X-Api-Key", "nope"}}}});
  auto& session = harness();
  EXPECT_EQ(ok_value(session.call("server_connect", {{"id", good}})), nullptr);
  EXPECT_EQ(open_sessions(guarded.port(), 1), 1);

  const std::string refused = err_text(session.call("server_connect", {{"id", wrong_key}}));
  EXPECT_TRUE(refused.starts_with(std::string(kAuthHint) + "\n\ndetails: transport: ")) << refused;
  EXPECT_NE(refused.find("401"), std::string::npos) << refused;
  EXPECT_EQ(command_statuses(session, wrong_key),
            (std::vector<Json>{status(wrong_key, "connecting"), status(wrong_key, "error")}));
  // A failed connect is not remembered, and it leaves the server remembered before it in the list.
  EXPECT_EQ(auto_connect_list(session), Json::array({good}));

  EXPECT_EQ(ok_value(session.call("server_disconnect", {{"id", good}})), nullptr);
  EXPECT_EQ(open_sessions(guarded.port(), 0), 0) << "the session ends with the connection";
}

// Four saved servers fail in four ways: no such command, a port where nothing is expected to
// listen, no credentials sent, and a bearer token that was not stored. An id that was not saved
// makes the fifth case.
TEST_F(IntegrationConnect, FailuresCarryTheirHints) {
  GuardedServer guarded;
  const std::string missing = add_stdio_server("Missing", "korvane-no-such-command", {});
  const std::string refused = add_http_server("Refused", "http://127.0.0.1:" + std::to_string(free_port()) + "/mcp");
  const std::string unauthorized = add_http_server("Unauthorized", guarded.url());
  const std::string bearer = add_http_server("No token", guarded.url(), "bearer");
  auto& session = harness();

  const std::string not_found = err_text(session.call("server_connect", {{"id", missing}}));
  EXPECT_TRUE(not_found.starts_with(std::string(kCommandNotFoundHint) + "\n\ndetails: transport: ")) << not_found;
  EXPECT_NE(not_found.find("korvane-no-such-command"), std::string::npos) << not_found;
  const std::string unreachable = err_text(session.call("server_connect", {{"id", refused}}));
  EXPECT_TRUE(unreachable.starts_with(std::string(kUnreachableHint) + "\n\ndetails: transport: ")) << unreachable;
  const std::string denied = err_text(session.call("server_connect", {{"id", unauthorized}}));
  EXPECT_TRUE(denied.starts_with(std::string(kAuthHint) + "\n\ndetails: transport: ")) << denied;
  // Compared as a whole text: without a stored token the error has no hint and no transport
  // details.
  EXPECT_EQ(err_text(session.call("server_connect", {{"id", bearer}})),
            "bearer token required but not stored \xE2\x80\x94 edit the server to set it");
  EXPECT_EQ(err_text(session.call("server_connect", {{"id", "no-such-server"}})), "unknown server");

  // Even the missing token is reported between "connecting" and "error", whereas the unknown id
  // below sends no status at all.
  for (const auto& id : {missing, refused, unauthorized, bearer}) {
    EXPECT_EQ(command_statuses(session, id), (std::vector<Json>{status(id, "connecting"), status(id, "error")})) << id;
  }
  EXPECT_TRUE(command_statuses(session, "no-such-server").empty());
  EXPECT_EQ(ok_value(session.call("auto_restore_get"))["autoConnectServers"], Json::array());
}

TEST_F(IntegrationConnect, ConnectionTestAnswersTheLabelAndLeavesNoConnection) {
  GuardedServer guarded;
  auto& session = harness();
  // The answer is the transport's label, where server_connect answers null.
  EXPECT_EQ(ok_value(session.call("server_test", {{"transport", stdio_everything()}, {"secrets", Json::object()}})),
            "stdio");
  EXPECT_TRUE(live_children(session.pid()).empty()) << "the test's server process has ended";

  const Json good_secrets = {{"bearerToken", "tok-1"}, {"headers", {{"X-Api-Key", "key-1"}}}};
  // A null serverId is accepted here; the other calls leave it out.
  EXPECT_EQ(ok_value(session.call("server_test", {{"transport", http_transport_with_key_header(guarded.url(), "bearer")},
                                                  {"secrets", good_secrets}, {"serverId", nullptr}})),
            "http");
  EXPECT_EQ(open_sessions(guarded.port(), 0), 0);

  // A failed test leaves nothing either.
  const Json wrong_secrets = {{"bearerToken", "tok-1"}, {"headers", {{"X-Api-Key", "nope"}}}};
  const std::string denied = err_text(session.call(
      "server_test", {{"transport", http_transport_with_key_header(guarded.url(), "bearer")}, {"secrets", wrong_secrets}}));
  EXPECT_TRUE(denied.starts_with(std::string(kAuthHint))) << denied;
  // The text says "not provided", unlike the "not stored" of a saved server, because the secrets
  // come with the call.
  EXPECT_EQ(err_text(session.call("server_test", {{"transport", http_transport_with_key_header(guarded.url(), "bearer")},
                                                  {"secrets", Json::object()}})),
            "bearer token required but not provided");
  const std::string not_found = err_text(session.call(
      "server_test", {{"transport", {{"transport", "stdio"}, {"command", "korvane-no-such-command"}}},
                      {"secrets", Json::object()}}));
  EXPECT_TRUE(not_found.starts_with(std::string(kCommandNotFoundHint))) << not_found;
  EXPECT_EQ(open_sessions(guarded.port(), 0), 0);
  EXPECT_TRUE(live_children(session.pid()).empty());

  // The test sends no window event of its own and saves nothing.
  for (const auto& event : session.events_named("server-status")) {
    const Json& payload = event["payload"];
    if (from_health_monitor(payload)) continue;
    EXPECT_FALSE(payload.value("id", "").starts_with("__test__")) << event.dump();
  }
  // This test adds no server, so a state file could exist only if a connection test had written
  // one.
  EXPECT_FALSE(std::filesystem::exists(session.data_dir() / "app_state.json"));
}

// Both requests are sent before either answer is awaited, so the second can arrive while the first
// is still at work.
TEST_F(IntegrationConnect, TwoConnectionTestsAtOnceBothAnswer) {
  auto& session = harness();
  const Json args = {{"transport", stdio_everything()}, {"secrets", Json::object()}};
  const int first = session.send("server_test", args);
  const int second = session.send("server_test", args);
  EXPECT_EQ(ok_value(session.wait_answer(first)), "stdio");
  EXPECT_EQ(ok_value(session.wait_answer(second)), "stdio");
  EXPECT_TRUE(live_children(session.pid()).empty());
}

// How the harness is ended: at the end of its input, or by a signal that asks a program to end.
struct ProgramEnd {
  const char* name;
  // 0 stands for the end of input, as no real signal has that number.
  int signal;
};
// GoogleTest finds this through the namespace of ProgramEnd and prints the case's name; without it
// a failure would show the raw bytes of the struct.
void PrintTo(const ProgramEnd& end, std::ostream* out) { *out << end.name; }

class RemoteSessionsEnd : public IntegrationTest, public ::testing::WithParamInterface<ProgramEnd> {
 protected:
  // Ends the harness as the case says and expects it to end that way within `limit`.
  void end_harness(std::chrono::milliseconds limit) {
    auto& session = harness();
    if (GetParam().signal == 0) {
      EXPECT_EQ(session.finish(limit), 0);
      return;
    }
    // The result is a wait status, not an exit code. The program must die of the signal itself: a
    // handler that cleaned up and then called exit would fail the check.
    const int status = session.signal_and_wait(GetParam().signal, limit);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == GetParam().signal) << status;
  }
};

TEST_P(RemoteSessionsEnd, TheServerSessionsEndWithTheProgram) {
  GuardedServer first;
  GuardedServer second;
  const Json secrets = {{"bearerToken", "tok-1"}, {"headers", {{"X-Api-Key", "key-1"}}}};
  const std::string one = add_http_server("First", first.url(), "bearer", secrets);
  const std::string other = add_http_server("Second", second.url(), "bearer", secrets);
  auto& session = harness();
  ASSERT_EQ(ok_value(session.call("server_connect", {{"id", one}})), nullptr);
  ASSERT_EQ(ok_value(session.call("server_connect", {{"id", other}})), nullptr);
  // Without a session known to be open, finding 0 after the end would prove nothing.
  ASSERT_EQ(open_sessions(first.port(), 1), 1);
  ASSERT_EQ(open_sessions(second.port(), 1), 1);

  end_harness(30s);
  // The servers belong to the test and not to the harness, so they still run and can be asked
  // after it has ended.
  EXPECT_EQ(open_sessions(first.port(), 0), 0) << "the session ends with the program, not at the server's time-out";
  EXPECT_EQ(open_sessions(second.port(), 0), 0);
}

TEST_P(RemoteSessionsEnd, AServerThatNoLongerAnswersDoesNotHoldTheEnd) {
  GuardedServer stopped;
  const Json secrets = {{"bearerToken", "tok-1"}, {"headers", {{"X-Api-Key", "key-1"}}}};
  const std::string id = add_http_server("Stopped", stopped.url(), "bearer", secrets);
  auto& session = harness();
  ASSERT_EQ(ok_value(session.call("server_connect", {{"id", id}})), nullptr);
  // The kernel still accepts connections and data for a stopped process, so the harness sees
  // silence and not an error.
  ASSERT_EQ(::kill(stopped.pid(), SIGSTOP), 0);  // its socket stays open, nothing answers

  end_harness(10s);  // far less than any HTTP time-out; the end waits about a second for it
  ::kill(stopped.pid(), SIGCONT);
}

// Runs both tests once for each of the four endings. The function supplies the last part of each
// test's name, which must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Harness, RemoteSessionsEnd,
                         ::testing::Values(ProgramEnd{"EndOfInput", 0}, ProgramEnd{"Sigterm", SIGTERM},
                                           ProgramEnd{"Sigint", SIGINT}, ProgramEnd{"Sighup", SIGHUP}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvane::integration
