/*
 * Tests crash reporting from the crash to the delivered envelope. Real crashes happen in a child
 * program: one run crashes and leaves a report in a folder, and a second run on the same folder
 * sends it to a loopback receiver held by the test. The scrubber, the DSN parser, window errors
 * and breadcrumbs are tested inside this process. Those tests share the process-wide switch and
 * breadcrumb trail, so they set or clear what they depend on.
 */
#include "telemetry/crash_reports.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <fstream>

#include <gtest/gtest.h>

#include "loopback_receiver.hpp"
#include "records/json_text.hpp"
#include "records/product.hpp"
#include "support/process_watch.hpp"
#include "telemetry/crash_breadcrumbs.hpp"
#include "telemetry/crash_event.hpp"
#include "telemetry/crash_pending.hpp"
#include "telemetry/switches.hpp"
#include "telemetry_test_support.hpp"

// POSIX leaves this declaration to the program; run_child passes it on so that the child gets the
// test's own environment.
extern char** environ;

namespace korvane {
namespace {

using korvane::testing::LoopbackReceiver;
using korvane::testing::ReceivedRequest;
using korvane::testing::TempFolder;

constexpr std::string_view kKey = "0123456789abcdef0123456789abcdef";

std::string loopback_dsn(const LoopbackReceiver& receiver) {
  // The key takes the user part of the URL and the project id its path, which is why the child's
  // request is expected at "/api/42/envelope/".
  return "http://" + std::string(kKey) + "@127.0.0.1:" + std::to_string(receiver.port()) + "/42";
}

// The envelope's event: its third line.
Json event_of(const ReceivedRequest& request) {
  std::vector<std::string> lines;
  std::istringstream stream(request.body);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  EXPECT_EQ(lines.size(), 3u) << request.body;
  // ASSERT_EQ cannot be used in a function that returns a value, and EXPECT_EQ above goes on after
  // a failure, so this keeps lines[2] from reading past the end.
  if (lines.size() < 3) return {};
  return Json::parse(lines[2]);
}

// Runs the crash child and returns its wait status.
int run_child(const std::string& mode, const std::filesystem::path& dir, const std::string& dsn, bool enabled) {
  const std::string program = KORVANE_CRASH_CHILD;
  std::vector<std::string> args = {program, mode, dir.string(), dsn, enabled ? "on" : "off"};
  std::vector<char*> argv;
  // The pointers lead into the strings of `args`, which must stay alive and unchanged until the
  // spawn; posix_spawn finds the end of the list by the null pointer.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  // Blocks until the child ends. The status is the raw one, to be taken apart with WIFSIGNALED and
  // WTERMSIG; it is 0 only for a normal exit with code 0.
  waitpid(pid, &status, 0);
  return status;
}

// Each parameter pairs a mode of the crash child with the signal that must end it.
class CrashReportChild : public ::testing::TestWithParam<std::pair<const char*, int>> {};

TEST_P(CrashReportChild, CrashIsSentRedactedAtTheNextStart) {
  const auto [mode, signal_number] = GetParam();
  TempFolder dir;
  LoopbackReceiver receiver;
  const int status = run_child(mode, dir.path(), loopback_dsn(receiver), true);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), signal_number);  // the process still ends the way it crashed
  ASSERT_EQ(pending_crash_reports(dir.path()).size(), 1u);
  // The child is already gone here, so this shows that the crashing run itself sent nothing: its
  // report is only on disk.
  EXPECT_EQ(receiver.wait_for(1, std::chrono::milliseconds(100)).size(), 0u);

  // The same folder and receiver as before: this run finds the stored report, and waits for
  // pending reports before it exits with 0.
  ASSERT_EQ(run_child("send", dir.path(), loopback_dsn(receiver), true), 0);
  const auto requests = receiver.wait_for(1);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/api/42/envelope/");
  EXPECT_NE(requests[0].headers.at("x-sentry-auth").find("sentry_key=" + std::string(kKey)), std::string::npos);
  // A delivered report leaves the folder, or the next start would send it again.
  EXPECT_TRUE(pending_crash_reports(dir.path()).empty());

  const Json event = event_of(requests[0]);
  EXPECT_EQ(event["release"], "mcp-korvane@" + std::string(kProductVersion));
  EXPECT_EQ(event["level"], "fatal");
  const Json& exception = event["exception"]["values"][0];
  // The child throws a text with a bearer token and a Windows path, so both masks are checked at
  // once. The other modes have no exception text and are named by their signal, the stack overflow
  // included.
  if (std::string(mode) == "exception") {
    EXPECT_EQ(exception["type"], "std::runtime_error");
    EXPECT_EQ(exception["value"], "request failed: Bearer [redacted] while writing [path]");
  } else {
    EXPECT_EQ(exception["type"], "SIGSEGV");
  }
  EXPECT_FALSE(exception["stacktrace"]["frames"].empty());
  const Json& crumbs = event["breadcrumbs"]["values"];
  // The child adds exactly two breadcrumbs before it crashes, and only the second names a level.
  ASSERT_EQ(crumbs.size(), 2u);
  EXPECT_EQ(crumbs[0]["message"], "retrying with Bearer [redacted] now");
  EXPECT_EQ(crumbs[1]["message"], "opened [path]");
  EXPECT_EQ(crumbs[1]["level"], "warning");
  for (const char* dropped : {"user", "request", "server_name", "extra"}) EXPECT_FALSE(event.contains(dropped)) << dropped;
  EXPECT_FALSE(event["contexts"].contains("device"));
  EXPECT_TRUE(event["contexts"].contains("os"));
  // Only the listed members leave the program.
  for (const auto& [key, value] : event.items()) {
    // A list of what is allowed, not of what is forbidden: a new top-level member of the event
    // fails here until it is added on purpose.
    static const std::set<std::string> allowed = {"event_id", "timestamp", "platform", "level", "release",
                                                  "exception", "breadcrumbs", "contexts"};
    EXPECT_TRUE(allowed.contains(key)) << key;
  }
}

TEST_P(CrashReportChild, NothingArrivesWithTheSwitchOff) {
  const auto [mode, signal_number] = GetParam();
  TempFolder dir;
  LoopbackReceiver receiver;
  const int status = run_child(mode, dir.path(), loopback_dsn(receiver), false);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), signal_number);
  // With the switch off the crash must not even leave a file, yet the process still ends by the
  // same signal.
  EXPECT_TRUE(pending_crash_reports(dir.path()).empty());
  // This run has the switch on, so silence afterwards means that nothing was stored, not that
  // sending was off.
  ASSERT_EQ(run_child("send", dir.path(), loopback_dsn(receiver), true), 0);
  EXPECT_EQ(receiver.wait_for(1, std::chrono::milliseconds(300)).size(), 0u);
}

// An uncaught exception reaches std::terminate, which aborts, hence SIGABRT; running off the end
// of a stack is a memory fault, hence SIGSEGV. The mode becomes the last part of the test's name,
// such as ".../segv".
INSTANTIATE_TEST_SUITE_P(CrashReport, CrashReportChild,
                         ::testing::Values(std::pair{"exception", SIGABRT}, std::pair{"segv", SIGSEGV},
                                           std::pair{"worker_overflow", SIGSEGV}),
                         [](const auto& info) { return std::string(info.param.first); });

// The parameter is the reports switch: the child server must be ended whether or not a report is
// written.
class CrashWithAServer : public ::testing::TestWithParam<bool> {};

TEST_P(CrashWithAServer, TheServerDiesWithTheProgram) {
  TempFolder dir;
  LoopbackReceiver receiver;
  const int status = run_child("server_segv", dir.path(), loopback_dsn(receiver), GetParam());
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  pid_t server = 0;
  std::ifstream(dir.path() / "server.pid") >> server;
  // The pid stays 0 when the file is absent or unreadable; stopping here keeps 0 from being used
  // as a process id below.
  ASSERT_GT(server, 0);
  EXPECT_TRUE(korvane::testing::process_gone(server));
  // The server ignores SIGTERM and sleeps for 600 seconds, so one that outlived the crash would
  // linger. The check above is an EXPECT so that this line runs even after it fails.
  korvane::testing::kill_if_running(server);
}

INSTANTIATE_TEST_SUITE_P(CrashReport, CrashWithAServer, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "ReportsOn" : "ReportsOff"); });

// An event carrying everything a crash client may gather.
CrashEvent full_event() {
  CrashEvent event;
  event.event_id = "00";
  event.level = "error";
  event.message = "failed for bob@example.com";
  event.logentry = CrashLogEntry{"token=abc123 lost", {Json("p1"), Json(2)}};
  event.exceptions.push_back({"Bearer xyz", "at /home/bob/x.rs", {{"0x1"}, {"0x2"}}});
  event.breadcrumbs.push_back({.timestamp = 1, .category = "c", .level = "info", .message = "10.0.0.1"});
  // A breadcrumb without a message, to show that scrubbing leaves an absent text absent.
  event.breadcrumbs.push_back({.timestamp = 2, .category = "c", .level = "info", .message = std::nullopt});
  event.user = Json{{"id", "u"}};
  event.request = Json{{"url", "x"}};
  event.server_name = "host";
  event.extra["k"] = "v";
  event.contexts["device"] = Json{{"arch", "x86_64"}};
  event.contexts["os"] = Json{{"name", "Linux"}};
  return event;
}

TEST(CrashReportScrub, RedactsAndRemovesIdentifyingParts) {
  // The scrubber returns no event while the switch is off, so it is set here whatever ran before.
  crash_reports_enabled = true;
  const auto scrubbed = scrub_crash_event(full_event());
  ASSERT_TRUE(scrubbed.has_value());
  EXPECT_EQ(scrubbed->message, "failed for [email]");
  EXPECT_EQ(scrubbed->logentry->message, "token=[redacted] lost");
  EXPECT_TRUE(scrubbed->logentry->params.empty());
  EXPECT_EQ(scrubbed->exceptions[0].type, "Bearer [redacted]");
  EXPECT_EQ(scrubbed->exceptions[0].value, "at [path]");
  // Frames hold only addresses and must come through in number and order, or the stack could not
  // be read later.
  EXPECT_EQ(scrubbed->exceptions[0].frames.size(), 2u);
  EXPECT_EQ(scrubbed->exceptions[0].frames[1].instruction_addr, "0x2");
  EXPECT_EQ(scrubbed->breadcrumbs[0].message, "[ip]");
  EXPECT_FALSE(scrubbed->breadcrumbs[1].message.has_value());
  EXPECT_FALSE(scrubbed->user || scrubbed->request || scrubbed->server_name);
  EXPECT_TRUE(scrubbed->extra.empty());
  EXPECT_FALSE(scrubbed->contexts.contains("device"));
  EXPECT_TRUE(scrubbed->contexts.contains("os"));
  const Json json = crash_event_json(*scrubbed);
  for (const char* dropped : {"user", "request", "server_name", "extra"}) EXPECT_FALSE(json.contains(dropped));
  // The parameters are emptied but the member stays, as an empty array.
  EXPECT_EQ(json["logentry"]["params"], Json::array());
}

using testing::kHostilePrefix;

// A 9 KiB line that once took the redactor past the engine's work limit, unmasked.
std::string hostile_line() {
  // Adds six bytes at a time up to the first size of at least 9216, so with a shorter prefix the
  // line ends between 9216 and 9221 bytes.
  std::string line(kHostilePrefix);
  while (line.size() < 9 * 1024) line += "token.";
  return line;
}

std::string masked_hostile_line() {
  // Only the prefix is replaced by masks; the long run of "token." is expected back byte for byte,
  // so a line that is cut or dropped whole fails too.
  return "password=[redacted] Authorization: [redacted] [redacted] " + hostile_line().substr(kHostilePrefix.size());
}

// The same line goes into the message, the log entry, the exception's type and value, and a
// breadcrumb, so a text that skips the redactor shows up.
TEST(CrashReportScrub, AHostileLineIsMaskedInEveryText) {
  crash_reports_enabled = true;
  CrashEvent event;
  event.message = hostile_line();
  event.logentry = CrashLogEntry{hostile_line(), {}};
  event.exceptions.push_back({hostile_line(), hostile_line(), {}});
  event.breadcrumbs.push_back({.timestamp = 1, .category = "c", .level = "info", .message = hostile_line()});
  const auto scrubbed = scrub_crash_event(std::move(event));
  ASSERT_TRUE(scrubbed.has_value());
  const std::string masked = masked_hostile_line();
  EXPECT_EQ(scrubbed->message, masked);
  EXPECT_EQ(scrubbed->logentry->message, masked);
  EXPECT_EQ(scrubbed->exceptions[0].type, masked);
  EXPECT_EQ(scrubbed->exceptions[0].value, masked);
  EXPECT_EQ(scrubbed->breadcrumbs[0].message, masked);
}

TEST(CrashReportScrub, DropsEverythingWhileOff) {
  crash_reports_enabled = false;
  EXPECT_FALSE(scrub_crash_event(full_event()).has_value());
  // The switch is process-wide, so it is turned on again for tests that run later in this process.
  crash_reports_enabled = true;
}

TEST(CrashReportDsnParse, SplitsKeyHostAndProject) {
  const auto dsn = parse_crash_report_dsn("https://" + std::string(kKey) + "@o1.ingest.example.invalid/4508");
  ASSERT_TRUE(dsn.has_value());
  EXPECT_EQ(dsn->origin, "https://o1.ingest.example.invalid");
  EXPECT_EQ(dsn->public_key, kKey);
  EXPECT_EQ(dsn->project_id, "4508");
  // In order: an empty text, a scheme that is not HTTP, no key, no project, and a slash with no
  // project after it.
  for (const char* bad : {"", "ftp://k@h/1", "https://h/1", "https://k@h", "https://k@h/"}) {
    EXPECT_FALSE(parse_crash_report_dsn(bad).has_value()) << bad;
  }
}

class CrashReportMessages : public ::testing::Test {
 protected:
  void SetUp() override {
    crash_reports_enabled = true;
    // Breadcrumbs left by earlier tests would otherwise come first in the events checked here.
    clear_crash_breadcrumbs();
  }
  LoopbackReceiver receiver_;
  // Must stay declared after receiver_: members are built in order and the DSN needs the
  // receiver's port, and they are destroyed in reverse, so the guard goes while the receiver still
  // listens.
  CrashReportGuard guard_ = init_crash_reports({.dsn = loopback_dsn(receiver_), .report_dir = {}, .sender = nullptr});
};

TEST_F(CrashReportMessages, WindowErrorsAreSentAtOnceRedacted) {
  add_crash_breadcrumb("ui", "clicked save for /Users/carol/a.json");
  // An empty source adds no "at" line to the message, while the address in the next call adds one,
  // with the address masked.
  capture_frontend_error("TypeError: x is undefined, token=abc", std::string_view(""));
  capture_frontend_error("boom", std::string_view("https://app.local/main.js"));
  const auto requests = receiver_.wait_for(2);
  ASSERT_EQ(requests.size(), 2u);
  const Json first = event_of(requests[0]);
  EXPECT_EQ(first["message"], "TypeError: x is undefined, token=[redacted]");
  EXPECT_EQ(first["level"], "error");
  EXPECT_EQ(first["breadcrumbs"]["values"][0]["message"], "clicked save for [path]");
  EXPECT_FALSE(first.contains("exception"));
  EXPECT_EQ(event_of(requests[1])["message"], "boom\n  at [url]");
}

TEST_F(CrashReportMessages, AHostileWindowErrorArrivesMasked) {
  capture_frontend_error(hostile_line(), std::string_view("https://app.local/main.js"));
  const auto requests = receiver_.wait_for(1);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(event_of(requests[0])["message"], masked_hostile_line() + "\n  at [url]");
  // Searches the whole request, not just the message, so a copy left in another member is caught
  // as well.
  EXPECT_EQ(requests[0].body.find("hunter2"), std::string::npos);
}

TEST_F(CrashReportMessages, NothingWhileOff) {
  crash_reports_enabled = false;
  capture_frontend_error("hidden", std::nullopt);
  crash_reports_enabled = true;
  // The marker is sent with the switch on again. If "hidden" had gone out too, it would arrive
  // ahead of the marker or as a second request in the last wait.
  capture_crash_message("marker");
  const auto requests = receiver_.wait_for(1);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(event_of(requests[0])["message"], "marker");
  EXPECT_EQ(receiver_.wait_for(2, std::chrono::milliseconds(200)).size(), 1u);
}

TEST(CrashBreadcrumbs, KeepsTheNewestHundredAndCutsAtCharacters) {
  clear_crash_breadcrumbs();
  // Of the crumbs 0 to 129 the oldest thirty, 0 to 29, give way, so the trail runs from 30 to 129.
  for (int i = 0; i < 130; ++i) add_crash_breadcrumb("n", "crumb " + std::to_string(i));
  auto trail = crash_breadcrumbs();
  ASSERT_EQ(trail.size(), 100u);
  EXPECT_EQ(trail.front().message, "crumb 30");
  EXPECT_EQ(trail.back().message, "crumb 129");
  clear_crash_breadcrumbs();
  // "é" takes two bytes in UTF-8, so it would end at byte 1025. Cutting at 1024 would leave half a
  // character, so the text goes back to the 1023 letters before it.
  std::string long_text(1023, 'a');
  long_text += "é and more";  // "é" straddles the 1024-byte slot end
  add_crash_breadcrumb("n", long_text);
  EXPECT_EQ(crash_breadcrumbs().at(0).message, std::string(1023, 'a'));
}

}  // namespace
}  // namespace korvane
