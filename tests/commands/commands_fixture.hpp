#pragma once
// A fresh application state in a temporary data folder, with a secret store under a random key,
// a headless shell that records the window events, and the real dispatcher in front of it.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "app/dispatcher.hpp"
#include "commands/app_state.hpp"
#include "oauth/oauth_flows.hpp"
#include "proxy/proxy_state.hpp"
#include "records/json_text.hpp"
#include "records/state_file.hpp"
#include "secrets/sealed_file.hpp"
#include "secrets/secret_store.hpp"
#include "shell/headless_shell.hpp"
#include "support/files.hpp"
#include "support/temp_folder.hpp"
#include "telemetry/logged_events.hpp"

namespace korvane::testing {

inline constexpr std::string_view kFailedSave = "io: Is a directory (os error 21)";

class CommandsFixture : public ::testing::Test {
 public:
  boost::asio::io_context io;
  TempFolder temp;
  std::filesystem::path dir = temp / "com.rovuverazo.app";
  std::filesystem::path state_file = dir / "app_state.json";
  std::shared_ptr<AppState> state = std::make_shared<AppState>(
      nullptr, std::make_shared<OAuthFlows>(io.get_executor()), std::make_shared<ProxyState>(io.get_executor()),
      state_file, AppData{},
      SecretStore{dir / "secrets.enc", MasterKeys{random_master_key(), std::nullopt}});
  std::shared_ptr<HeadlessShell> shell = std::make_shared<HeadlessShell>(
      [this](std::string_view event, const std::string& payload) { record(std::string(event) + " " + payload); },
      dir);

  // What happened, in order: window events as "<event> <payload>", and whatever a test adds.
  std::vector<std::string> log() {
    std::lock_guard lock(log_mutex_);
    return log_;
  }
  void record(std::string line) {
    std::lock_guard lock(log_mutex_);
    log_.push_back(std::move(line));
  }

  // One request through the dispatcher, spawned tasks run to their end: "ok:<json>" or "err:<text>".
  std::string invoke(const std::string& name, const Json& args) {
    std::vector<std::string> answers;
    CommandRequest request{{name, args}, [&](CommandResult r) { answers.push_back(r ? "ok:" + *r : "err:" + r.error()); }};
    DispatchContext context{state, shell, io.get_executor()};
    EXPECT_TRUE(dispatch_invoke(request, context)) << name;
    io.restart();
    io.run();
    EXPECT_EQ(answers.size(), 1u) << name;
    return answers.empty() ? "" : answers.front();
  }
  std::string invoke(const std::string& name, const char* args) { return invoke(name, Json::parse(args)); }

  // The answer of a command that must succeed.
  Json answer(const std::string& name, const Json& args) {
    const std::string reply = invoke(name, args);
    EXPECT_TRUE(reply.starts_with("ok:")) << name << ": " << reply;
    return reply.starts_with("ok:") ? Json::parse(reply.substr(3)) : Json();
  }
  Json answer(const std::string& name, const char* args) { return answer(name, Json::parse(args)); }

  // A command body run to its end on the test's io_context.
  CommandResult run(boost::asio::awaitable<CommandResult> body) {
    auto result = boost::asio::co_spawn(io, std::move(body), boost::asio::use_future);
    io.restart();
    io.run();
    return result.get();
  }

  // A folder where a save puts its temporary file makes every save fail.
  void break_state_saves() { std::filesystem::create_directories(dir / "app_state.json.tmp"); }
  void mend_state_saves() { std::filesystem::remove(dir / "app_state.json.tmp"); }
  void break_secret_saves() { std::filesystem::create_directories(dir / "secrets.enc.tmp"); }
  void mend_secret_saves() { std::filesystem::remove(dir / "secrets.enc.tmp"); }

  AppData data_in_memory() { return *state->data.lock(); }
  AppData data_on_disk() {
    auto read = read_state_file(state_file);
    EXPECT_TRUE(read.has_value());
    return read ? *read : AppData{};
  }
  SecretMap secrets_on_disk() {
    auto secrets = load_secret_store(*state->secrets.lock());
    EXPECT_TRUE(secrets.has_value());
    return secrets.value_or(SecretMap{});
  }

  // Puts records in place as if they had been loaded from the state file.
  void preload(AppData data) { *state->data.lock() = std::move(data); }
  template <class Fill>
  void preload(Fill fill) {
    AppData data;
    fill(data);
    preload(std::move(data));
  }

 private:
  std::mutex log_mutex_;
  std::vector<std::string> log_;
};

inline bool is_uuid_v4(const std::string& text) {
  if (text.size() != 36 || text[14] != '4') return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i])) || std::isupper(text[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace korvane::testing
