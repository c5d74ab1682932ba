/*
 * Sends requests through dispatch_invoke and compares what the caller gets back. A probe owns an
 * event loop and a shell without a window, runs the loop until the request's work is done and
 * folds the outcome into one string that begins with ok, err or refused. The tests cover unknown
 * names, argument errors, and commands that answer without stored data.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "app/dispatcher.hpp"
#include "records/product.hpp"
#include "shell/headless_shell.hpp"

namespace korvane {
namespace {

// Sends one request through the dispatcher and runs the spawned task, if any, to its end.
class DispatchProbe {
 public:
  // The shell gets no event callback, and its data folder is a path that is not expected to exist.
  DispatchProbe() : shell_(std::make_shared<HeadlessShell>(nullptr, "/nonexistent-data-dir")) {}

  // "ok:<json>", "err:<text>", or the shell's own refusal when the request was not taken.
  std::string invoke(const std::string& name, CommandPayload payload) {
    // The answer callback refers to this local vector, so the loop has to finish before invoke
    // returns.
    std::vector<std::string> answers;
    CommandRequest request{{name, std::move(payload)}, [&](CommandResult r) {
                             answers.push_back(r ? "ok:" + *r : "err:" + r.error());
                           }};
    DispatchContext context{nullptr, shell_, io_.get_executor()};
    // A refused request never reaches the loop; the text is built here with the shell's own
    // wording.
    if (!dispatch_invoke(request, context)) return "refused:" + command_not_found(name);
    // An io_context that has run out of work stays stopped, so without restart() a second invoke
    // on the same probe would run nothing.
    io_.restart();
    io_.run();
    // Two answers to one request are as wrong as none, which is why all of them are collected and
    // counted.
    EXPECT_EQ(answers.size(), 1u) << name;
    return answers.empty() ? "" : answers.front();
  }
  // Payloads written as JSON text are parsed here; a byte vector picks the other overload and
  // arrives as raw bytes.
  std::string invoke(const std::string& name, const char* payload) { return invoke(name, Json::parse(payload)); }

 private:
  boost::asio::io_context io_;
  AppHandlePtr shell_;
};

TEST(AppDispatcher, RefusesUnknownNames) {
  DispatchProbe probe;
  EXPECT_EQ(probe.invoke("app_inf", "{}"), "refused:Command app_inf not found");
  EXPECT_EQ(probe.invoke("proxy_token_regenerate_", "{}"), "refused:Command proxy_token_regenerate_ not found");
  EXPECT_EQ(probe.invoke("APP_INFO", "{}"), "refused:Command APP_INFO not found");
}

TEST(AppDispatcher, AnswersAppInfoWithoutState) {
  DispatchProbe probe;
  auto answer = probe.invoke("app_info", R"({"state":"ignored"})");
  const std::string version(kProductVersion);
  // Only the beginning is compared because the platform value depends on where the test runs.
  EXPECT_TRUE(answer.starts_with(R"(ok:{"name":"MCP Korvane","version":")" + version + R"(","platform":)")) << answer;
}

TEST(AppDispatcher, ArgsParse) {
  DispatchProbe probe;
  EXPECT_EQ(probe.invoke("args_parse", R"({"input":"run 'two words' # comment"})"), R"(ok:["run","two words"])");
  EXPECT_EQ(probe.invoke("args_parse", R"({"input":"'open"})"), "err:invalid arguments: missing closing quote");
  EXPECT_EQ(probe.invoke("args_parse", "{}"),
            "err:invalid args `input` for command `args_parse`: command args_parse missing required key input");
}

TEST(AppDispatcher, FirstFailingArgumentIsReported) {
  DispatchProbe probe;
  // `kind` is missing; `note` is wrong too but is never looked at.
  EXPECT_EQ(probe.invoke("flag_set", R"({"serverId":"s","item":"x","note":7})"),
            "err:invalid args `kind` for command `flag_set`: command flag_set missing required key kind");
  // `event` is read first and passes, so the error is about `count`.
  EXPECT_EQ(probe.invoke("track_event", R"({"event":"tool_run","count":-1})"),
            "err:invalid args `count` for command `track_event`: invalid value: integer `-1`, expected u32");
}

TEST(AppDispatcher, SpawnedCommandsReadTheirArgumentsInTheirTask) {
  DispatchProbe probe;
  // The bytes are not tried as JSON text: asking for `id` fails because of the payload's kind, and
  // the error still comes back through the normal answer.
  EXPECT_EQ(probe.invoke("server_connect", std::vector<std::uint8_t>{0x7b, 0x7d}),
            "err:invalid args `id` for command `server_connect`: command server_connect expected a value for key id "
            "but the IPC call used a bytes payload");
  EXPECT_EQ(probe.invoke("server_update", R"({"config":[],"secrets":{}})"),
            "err:invalid args `config` for command `server_update`: invalid type: sequence, expected struct "
            "ServerConfig");
}

TEST(AppDispatcher, TrackEventAnswersNull) {
  DispatchProbe probe;
  // Neither an unknown event name nor an extra key is an error to the caller.
  EXPECT_EQ(probe.invoke("track_event", R"({"event":"not_an_event","extra":true})"), "ok:null");
}

TEST(AppDispatcher, LogTailWithoutDataFolderIsEmpty) {
  DispatchProbe probe;
  // With no log to read, the answer is a success holding an empty JSON string, not an error.
  EXPECT_EQ(probe.invoke("diagnostics_log_tail", "{}"), R"(ok:"")");
}

}  // namespace
}  // namespace korvane
