/*
 * Runs the MCP client's stdio connection against real child processes: the everything server,
 * small scripted Node peers and commands that cannot start. Coroutines are driven to their end
 * with run_on on the fixture's runtime, and a peer's state is read through call_on. A typical test
 * connects, sends requests through the peer, provokes an ending and then compares the exact error
 * text and checks that the process is gone. The error texts are therefore part of what is fixed
 * here: changing a message in the client means changing it in these tables too.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <sys/stat.h>

#include "mcp_client/stdio_connect.hpp"
#include "raw_peer.hpp"
#include "runtime/timeout.hpp"
#include "support/temp_folder.hpp"
#include "telemetry/logged_events.hpp"
#include "telemetry/logging.hpp"

namespace korvane {
namespace {

using namespace korvane::test;

class StdioTest : public ::testing::Test {
 protected:
  // The channel is made on the runtime's executor. Its sending end moves into the manager and its
  // receiving end into the fixture, which holds it until the test ends.
  void SetUp() override {
    auto [sender, receiver] = make_unbounded_channel<McpEvent>(runtime.executor());
    manager->set_event_sender(std::move(sender));
    events = std::move(receiver);
  }

  // Returns null after recording a failure, because a fatal ASSERT cannot be used in a function
  // that returns a value. Callers must therefore check the pointer with ASSERT_TRUE before using
  // it.
  std::shared_ptr<McpClientService> connect_everything(std::map<std::string, std::string> env = {}) {
    auto outcome = run_on(runtime, connect_stdio_service(manager, "srv", "node", {everything_server().string(), "stdio"},
                                                         std::move(env)));
    if (!outcome) {
      ADD_FAILURE() << outcome.error().to_string();
      return nullptr;
    }
    return *outcome;
  }

  // Declared first so that it is destroyed last: the receiver below came from a channel on this
  // runtime's executor, and members are destroyed in reverse order.
  Runtime runtime;
  std::shared_ptr<McpManager> manager = std::make_shared<McpManager>();
  ChannelReceiver<McpEvent> events;
};


TEST_F(StdioTest, EverythingServerConnectsListsAndCalls) {
  // One value holds a space and the other is empty, so splitting a value at the space or dropping
  // an empty one on the way to the child would show in the checks on get-env below.
  auto service = connect_everything({{"KORVANE_PROBE", "two words"}, {"KORVANE_EMPTY", ""}});
  ASSERT_TRUE(service);
  EXPECT_EQ(service->peer_info()["serverInfo"]["name"].get<std::string>().empty(), false);
  // The peer is kept as a handle of its own, since it is asked again after the service has been
  // cancelled.
  auto peer = service->peer();
  auto tools = run_on(runtime, peer.request("tools/list", Json::object()));
  ASSERT_TRUE(tools) << tools.error().message();
  std::vector<std::string> names;
  for (const auto& tool : (*tools)["tools"]) names.push_back(tool["name"]);
  EXPECT_NE(std::find(names.begin(), names.end(), "echo"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "trigger-long-running-operation"), names.end());

  auto echo = run_on(runtime, peer.request("tools/call", tool_call("echo", {{"message", "hi there"}})));
  ASSERT_TRUE(echo) << echo.error().message();
  EXPECT_NE((*echo)["content"][0]["text"].get<std::string>().find("hi there"), std::string::npos);

  // The child sees the inherited environment plus the server's entries.
  auto env = run_on(runtime, peer.request("tools/call", tool_call("get-env", Json::object())));
  ASSERT_TRUE(env) << env.error().message();
  // The tool answers with JSON written as text inside its first content item, so that text needs a
  // second parse.
  auto vars = Json::parse((*env)["content"][0]["text"].get<std::string>());
  EXPECT_EQ(vars["KORVANE_PROBE"], "two words");
  // A variable the child never received would read as null here, which does not equal an empty
  // string, so this tells "set but empty" from "missing".
  EXPECT_EQ(vars["KORVANE_EMPTY"], "");
  // This name is not among the entries passed to connect_everything, so it can only have come from
  // the inherited environment.
  EXPECT_EQ(vars["KORVANE_SOURCE_DIR"], source_dir().string());

  run_on(runtime, service->cancel_and_wait());
  EXPECT_TRUE(call_on(runtime, [&] { return peer.is_closed(); }));
}

// One way for a server to spoil the handshake: mode is handed to raw_server.mjs as its argument,
// limit is the time allowed for the connect, and error_start is compared with the beginning of the
// error only.
struct MisbehaviourCase {
  const char* mode;
  std::chrono::milliseconds limit;
  const char* error_start;
};

TEST_F(StdioTest, AMisbehavingServerFailsTheConnectAndIsGone) {
  // The silent case runs into its own limit, so 1000ms has to agree with the "1s" in its text. The
  // other two must fail for their own reason before the limit. 67108864 is 64 * 1024 * 1024, the
  // line limit in force when no options are passed, and a 100 MB line exceeds it.
  const MisbehaviourCase cases[] = {
      {"silent", 1000ms, "initialize timed out after 1s"},
      {"exit", 15000ms, "connection closed before the initialize result: the server closed its output"},
      // Writing a 100 MB line takes Node a while on a loaded machine; the case ends at the limit anyway.
      {"huge", 60000ms, "connection closed before the initialize result: the server sent a line longer than 67108864 bytes"},
  };
  for (const auto& c : cases) {
    // The result carries the pid beside the service, so the process can still be looked for when
    // the connect has failed.
    auto started = start_node_peer(runtime, {peer_script("raw_server.mjs").string(), c.mode}, handler_for(manager), c.limit);
    ASSERT_FALSE(started.service) << c.mode;
    EXPECT_TRUE(started.service.error().starts_with(c.error_start)) << c.mode << ": " << started.service.error();
    EXPECT_TRUE(process_gone(started.pid)) << c.mode;
  }
}

TEST_F(StdioTest, LinesThatCannotBeReadAreSkippedAndAnUnreadableAnswerFailsOnlyItsCall) {
  // Room for the 200 kB deep lines, not for the 400 kB one.
  const StdioOptions options{{.max_line_bytes = 300000}, 50ms};
  // A banner, junk, a deep line and an out-of-range number come before the initialize result.
  auto started = start_node_peer(runtime, {peer_script("raw_server.mjs").string(), "noisy"}, handler_for(manager),
                                 15s, options);
  ASSERT_TRUE(started.service) << started.service.error();
  auto service = *started.service;
  auto peer = service->peer();
  // The common start of the failures below; -32700 is JSON-RPC's code for a parse error. What
  // follows it names the fault found in the line.
  const std::string unreadable = "Mcp error: -32700: the server's answer cannot be read: ";
  const std::pair<const char*, std::string> cases[] = {
      {"test/out-of-range", unreadable + "server wrote a number that is out of range"},
      {"test/deep-answer", unreadable + "server sent a message nested deeper than 256 levels"},
      {"test/broken-answer", unreadable + "server wrote a line that is not JSON: parse error"},
      {"test/deep-error", unreadable + "server sent a message nested deeper than 256 levels"},
      {"test/junk-then-answer", ""},  // succeeds
  };
  for (const auto& [method, failure] : cases) {
    SCOPED_TRACE(method);
    auto outcome = run_on(runtime, peer.request(method, Json::object(), RequestOptions{10s}));
    if (failure.empty()) {
      ASSERT_TRUE(outcome) << outcome.error().message();
      // The extra parentheses keep the comma inside the braces from being taken as a separator of
      // macro arguments.
      EXPECT_EQ(*outcome, (Json{{"ok", true}}));
    } else {
      ASSERT_FALSE(outcome);
      // Only the start is compared, which lets the broken-answer row stop at "parse error" and
      // leave the parser's details open.
      EXPECT_TRUE(outcome.error().message().starts_with(failure)) << outcome.error().message();
    }
    // The connection goes on.
    auto ping = run_on(runtime, peer.request("ping", Json::object(), RequestOptions{10s}));
    EXPECT_TRUE(ping) << ping.error().message();
  }

  // A line over the limit still ends the connection, and says so.
  auto cut = run_on(runtime, peer.request("test/long-line", Json::object(), RequestOptions{10s}));
  ASSERT_FALSE(cut);
  // A failed call puts "Transport closed: " before the reason, while close_reason() on the peer
  // and on the service gives the bare reason. The number is the max_line_bytes set in options
  // above, not the default.
  EXPECT_EQ(cut.error().message(), "Transport closed: the server sent a line longer than 300000 bytes");
  EXPECT_TRUE(call_on(runtime, [&] { return peer.is_closed(); }));
  EXPECT_EQ(call_on(runtime, [&] { return peer.close_reason(); }), "the server sent a line longer than 300000 bytes");
  EXPECT_EQ(call_on(runtime, [&] { return service->close_reason(); }),
            "the server sent a line longer than 300000 bytes");
  EXPECT_TRUE(process_gone(started.pid));
}

// The line buffer grows for a 60 MB line and shrinks back once the line is handed on, whether
// the line came first or behind a small one in the same read: a connection does not keep its
// largest line's memory for as long as it lives.
TEST_F(StdioTest, TheRoomOfALargeLineGoesWithIt) {
  // Each inner list serves twice: as the script's arguments and as the messages expected back, in
  // that order. "60" stands for a line with 60 MiB of data.
  const std::vector<std::vector<std::string>> cases = {{"60", "small"}, {"small", "60", "small"}};
  for (const auto& lines : cases) {
    SCOPED_TRACE(lines.size());
    std::vector<std::string> args{peer_script("large_lines.mjs").string()};
    args.insert(args.end(), lines.begin(), lines.end());
    // Spawned below the level of a service, with no initialize exchange, so the test can take
    // messages straight from the transport and look at its buffer.
    auto spawned = spawn_stdio_child(runtime.executor(), ChildCommand{node_program(), "node", args, {}});
    ASSERT_TRUE(spawned) << spawned.error().text;
    auto transport = spawned->transport;
    for (const auto& line : lines) {
      auto message = run_on(runtime, transport->receive());
      ASSERT_TRUE(message) << message.error();
      // 60 << 20 is 62914560 bytes, which stays under the 67108864 that the "huge" case above
      // reports as the limit, so the large line is delivered rather than ending the connection.
      const std::size_t expected = line == "small" ? 5 : std::size_t(60) << 20;
      // get_ref looks at the string in place; get would copy all 60 MiB just to measure it.
      EXPECT_EQ(std::get<Json>(*message)["params"]["data"].get_ref<const std::string&>().size(), expected);
    }
    // Measured after the last message has been received and before the close, while the connection
    // is still live.
    EXPECT_LE(transport->read_buffer_capacity(), LineSplitter::kKeptRoom);
    run_on(runtime, transport->close());
    EXPECT_TRUE(process_gone(spawned->pid));
  }
}

// A call that the server's end of the connection leaves unanswered says what ended it, and so
// does every call after it.
TEST_F(StdioTest, ACallEndedByTheServerSaysWhy) {
  // The reason is kept without the "Transport closed: " prefix because it is checked both ways:
  // with the prefix in a call's error and bare in close_reason().
  struct Case {
    const char* tool;
    std::string reason;
  };
  const Case cases[] = {
      {"long_line", "the server sent a line longer than 300000 bytes"},
      {"exit", "the server closed its output"},
  };
  const StdioOptions options{{.max_line_bytes = 300000}, 50ms};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    auto started = start_node_peer(runtime, {peer_script("raw_server.mjs").string(), "ends-in-calls"},
                                   handler_for(manager), 15s, options);
    ASSERT_TRUE(started.service) << started.service.error();
    auto peer = (*started.service)->peer();
    auto call = run_on(runtime, peer.request("tools/call", tool_call(c.tool, Json::object()), RequestOptions{10s}));
    ASSERT_FALSE(call);
    EXPECT_TRUE(call.error().is_dead_connection());
    EXPECT_EQ(call.error().message(), "Transport closed: " + c.reason);
    EXPECT_EQ(call_on(runtime, [&] { return peer.close_reason(); }), c.reason);
    // This request starts after the connection has ended, so its error must come from the
    // remembered reason. For the "exit" case it reads "Transport closed: the server closed its
    // output" again.
    auto later = run_on(runtime, peer.request("ping", Json::object(), RequestOptions{10s}));
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().message(), "Transport closed: " + c.reason);
    EXPECT_TRUE(process_gone(started.pid));
  }
}

TEST_F(StdioTest, TheChildsWholeProcessGroupEnds) {
  const testing::TempFolder folder;
  // The script gets this path as an argument and leaves the helper's pid there, the test's only
  // way to learn of a process it did not start itself.
  const auto file = folder / "helper.pid";
  auto started = start_node_peer(runtime, {peer_script("raw_server.mjs").string(), "helper", file.string()},
                                 handler_for(manager), 5s);
  ASSERT_FALSE(started.service);
  // Long enough for a loaded machine to start the helper and write its pid before the time-out.
  EXPECT_EQ(started.service.error(), "initialize timed out after 5s");
  EXPECT_TRUE(process_gone(started.pid));
  // Stays 0 when the file cannot be opened or holds no number, and the assertion below then stops
  // the test before a meaningless pid is looked up.
  pid_t helper = 0;
  std::ifstream(file) >> helper;
  ASSERT_GT(helper, 0);
  // The helper is not our child, so it is reaped by init once killed.
  EXPECT_TRUE(process_gone(helper));
}

TEST_F(StdioTest, ClosingAHealthyConnectionReapsTheChild) {
  auto started = start_node_peer(runtime, {peer_script("raw_server.mjs").string(), "record"}, handler_for(manager));
  ASSERT_TRUE(started.service) << started.service.error();
  auto service = *started.service;
  run_on(runtime, service->cancel_and_wait());
  // A tight 100ms, because the child should already have been reaped by the time cancel_and_wait
  // returns.
  EXPECT_TRUE(process_gone(started.pid, 100ms));
}

// A server that prints its own chatter where its messages go costs the log a few lines however
// much it prints: ten of each kind in full, then only how many more there were.
TEST_F(StdioTest, ChatterFromTheServerIsCountedNotCopiedIntoTheLog) {
  // Declared before the log guard, so the guard is destroyed first, while the folder it logs into
  // still exists.
  testing::TempFolder folder;
  LogGuard logging = init_logging(folder.path(), {.filter_expression = "info"});
  // Both are well above the ten logged in full, so every kind in the table below must also produce
  // a count: 99990 for the lines and 40 for each kind of value.
  constexpr std::size_t kLines = 100'000, kValues = 50;
  auto started = start_node_peer(runtime,
                                 {peer_script("raw_server.mjs").string(), "chatty", std::to_string(kLines),
                                  std::to_string(kValues)},
                                 handler_for(manager), 60s);
  ASSERT_TRUE(started.service) << started.service.error();
  auto service = *started.service;
  // Answered after the values the server sends on the initialized notification.
  auto ping = run_on(runtime, service->peer().request("ping", Json::object(), RequestOptions{10s}));
  EXPECT_TRUE(ping) << ping.error().message();
  // The order matters from here on: the connection ends, the log is flushed, and only then are the
  // files read, so that the last counts are in them.
  run_on(runtime, service->cancel_and_wait());
  EXPECT_TRUE(process_gone(started.pid));
  logging.flush();

  // in_full is how a message logged in full begins, count_text is the summary with {} in the place
  // of its number, and sent is how many the server was told to write.
  struct Kind {
    std::string_view in_full;
    std::string_view count_text;
    std::size_t sent;
  };
  const Kind kinds[] = {
      {"mcp: skipped a line of ", "mcp: {} more lines from the server that cannot be read were skipped", kLines},
      {"mcp: skipping a message during initialize (",
       "mcp: {} more messages sent before initialize finished were skipped", kValues},
      {"mcp: ignoring a message that is not JSON-RPC (", "mcp: {} more messages that are not JSON-RPC were ignored",
       kValues},
  };
  const auto messages = testing::logged_messages(folder.path());
  for (const auto& kind : kinds) {
    EXPECT_EQ(testing::count_starting_with(messages, kind.in_full), 10u) << kind.in_full;
    EXPECT_EQ(testing::held_back_total(messages, kind.count_text), kind.sent - 10) << kind.count_text;
  }
  // Adds up all files in the logs folder, so output spread over several files counts too. The
  // bound is 65536 bytes: even one byte for each of the 100000 lines would break it.
  std::uintmax_t bytes = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder / "logs")) bytes += entry.file_size();
  EXPECT_LT(bytes, 64u * 1024);
}

TEST_F(StdioTest, StartFailuresCarryTheirTexts) {
  const testing::TempFolder folder;
  const auto& dir = folder.path();
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // its mode changes. Mode 0644 has no execute bit.
  std::ofstream(dir / "not-executable") << "#!/bin/sh\n";
  ::chmod((dir / "not-executable").c_str(), 0644);
  std::ofstream(dir / "npx") << "#!/bin/sh\n";  // on the search path but not executable
  ::chmod((dir / "npx").c_str(), 0644);

  // env goes to the child, but a PATH in it also decides where the command is looked for, which
  // the npx row relies on. There a file without the execute bit counts as not found, whereas the
  // same kind of file named by its full path gives "Permission denied".
  struct Case {
    std::string command;
    std::map<std::string, std::string> env;
    std::string expected;
  } cases[] = {
      {"korvane-no-such-command", {}, "transport: " + command_not_found_message("korvane-no-such-command")},
      {"npx", {{"PATH", dir.string()}},
       "transport: Command \"npx\" was not found. Make sure it's installed and available on your PATH. (npx, npm and "
       "node come with Node.js \u2014 install it from https://nodejs.org/)"},
      // "Path" is only set on the child; it does not steer the search.
      {"node", {{"Path", "/nonexistent"}}, ""},
      {(dir / "absent").string(), {}, "transport: " + command_not_found_message((dir / "absent").string())},
      {(dir / "not-executable").string(), {}, "transport: Permission denied (os error 13)"},
      {"node", {{"BAD=NAME", "x"}}, "transport: invalid environment variable name \"BAD=NAME\""},
  };
  for (const auto& c : cases) {
    StdioConnectOptions options;
    // Keeps the case where node does start short. The time-out text shows whole seconds, so 300ms
    // appears as "0s" below.
    options.handshake.limit = 300ms;
    // The script keeps node alive for 5 s without answering, far past the 300ms limit, so the
    // time-out ends the connect and not the child's exit.
    auto outcome = run_on(runtime, connect_stdio_service(manager, "srv", c.command, {"-e", "setTimeout(() => {}, 5000)"},
                                                         c.env, options));
    ASSERT_FALSE(outcome) << c.command;
    if (c.expected.empty()) {
      // node started and never answered.
      EXPECT_EQ(outcome.error().to_string(), "transport: initialize timed out after 0s");
    } else {
      EXPECT_EQ(outcome.error().to_string(), c.expected) << c.command;
    }
  }
}

}  // namespace
}  // namespace korvane
