// A program that restarts itself with a child server running, for the relaunch test.
// Usage: shell_relaunch_child <pid file>: starts a server that ignores SIGTERM, writes its pid
// to the file and relaunches itself; the new start (with "again" after the file) exits at once.
#include <cstdio>
#include <fstream>
#include <string>

#include "mcp_client/stdio_transport.hpp"
#include "runtime/runtime.hpp"
#include "shell/relaunch.hpp"

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[2]) == "again") return 0;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <pid file>\n", argv[0]);
    return 2;
  }
  std::string again = "again";
  char* next_start[] = {argv[0], argv[1], again.data()};
  korvane::remember_command_line(3, next_start);

  korvane::Runtime runtime;
  auto child = korvane::spawn_stdio_child(runtime.executor(),
                                          {"/bin/sh", "sh", {"-c", "trap '' TERM; exec sleep 600"}, {}});
  if (!child) return 4;
  std::ofstream(argv[1]) << child->pid;
  auto failed = korvane::relaunch_self();
  std::fprintf(stderr, "%s\n", failed.error().c_str());
  return 3;
}
