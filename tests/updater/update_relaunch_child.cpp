// A program that updates itself and relaunches into the update, for the relaunch test.
// Usage: update_relaunch_child <manifest url> <public key> <marker>: checks the manifest, downloads
// and installs the update over its own file, prints each step and relaunches with the same
// arguments; what runs next is the installed update.
#include <cstdio>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "records/json_text.hpp"
#include "runtime/runtime.hpp"
#include "shell/headless_shell.hpp"
#include "shell/relaunch.hpp"
#include "updater/updater_commands.hpp"

using namespace korvane;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <manifest url> <public key> <marker>\n", argv[0]);
    return 2;
  }
  remember_command_line(argc, argv);
  Runtime runtime;
  HeadlessShell shell([](std::string_view event, const std::string& payload) {
    std::printf("event %.*s %s\n", static_cast<int>(event.size()), event.data(), payload.c_str());
  }, installed_program().parent_path());
  UpdaterOptions options{{{argv[1]}, argv[2], "passive"}, "1.0.2", installed_program()};
  options.allow_plain_http = true;
  Updater updater(runtime.executor(), options);
  auto run = [&](std::string cmd, Json args) {
    InvokeMessage message{std::move(cmd), std::move(args)};
    return boost::asio::co_spawn(runtime.executor(), run_updater_command(updater, shell, message),
                                 boost::asio::use_future)
        .get();
  };

  auto found = run("plugin:updater|check", Json::object());
  if (!found || *found == "null") {
    std::printf("check failed: %s\n", found ? "no update" : found.error().c_str());
    return 3;
  }
  std::printf("found %s\n", found->c_str());
  auto installed = run("plugin:updater|download_and_install",
                       {{"rid", Json::parse(*found)["rid"]}, {"onEvent", "progress"}});
  if (!installed) {
    std::printf("install failed: %s\n", installed.error().c_str());
    return 4;
  }
  std::printf("installed\n");
  std::fflush(stdout);
  runtime.shutdown();
  auto failed = relaunch_self();
  std::printf("relaunch failed: %s\n", failed.error().c_str());
  return 5;
}
