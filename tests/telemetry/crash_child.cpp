// A program that crashes on request, for the crash-report tests.
// Usage: telemetry_crash_child <mode> <report folder> <dsn> <on|off>, where mode is one of
//   exception        an uncaught exception on the main thread
//   segv             a segmentation fault on the main thread
//   worker_overflow  a stack overflow on a thread of the async runtime
//   server_segv      a segmentation fault with a child server running; its pid goes to
//                    "<report folder>/server.pid" first
//   send             no crash: sends the reports of earlier runs
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/asio/post.hpp>

#include "mcp_client/stdio_transport.hpp"
#include "runtime/runtime.hpp"
#include "telemetry/crash_breadcrumbs.hpp"
#include "telemetry/crash_reports.hpp"
#include "telemetry/switches.hpp"

namespace {

[[noreturn]] void crash_with_exception() {
  throw std::runtime_error(R"(request failed: Bearer tok_9f8e7d6c5b4a while writing C:\Users\alice\app.log)");
}

void crash_with_segv() {
  int* volatile nowhere = nullptr;  // a pointer the compiler cannot see is null: a real fault, not a trap
  *nowhere = 42;
}

// Each frame keeps a buffer alive across the call, so the recursion cannot become a loop.
__attribute__((noinline)) unsigned overflow_stack(unsigned depth) {
  volatile char frame[1024];
  frame[depth % sizeof frame] = static_cast<char>(depth);
  if (depth == std::numeric_limits<unsigned>::max()) return 0;
  return overflow_stack(depth + 1) + frame[0];
}

[[noreturn]] void overflow_a_worker_stack() {
  korvane::Runtime runtime;
  boost::asio::post(runtime.executor(), [] { (void)overflow_stack(0); });
  std::this_thread::sleep_for(std::chrono::seconds(30));  // the crash ends the process long before
  std::exit(3);
}

void crash_with_a_server_running(const std::string& report_dir) {
  korvane::Runtime runtime;
  // Ignores SIGTERM, as a stubborn server would.
  auto child = korvane::spawn_stdio_child(runtime.executor(),
                                          {"/bin/sh", "sh", {"-c", "trap '' TERM; exec sleep 600"}, {}});
  if (!child) std::exit(4);
  std::ofstream(report_dir + "/server.pid") << child->pid;
  crash_with_segv();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <mode> <report folder> <dsn> <on|off>\n", argv[0]);
    return 2;
  }
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);  // a test crash leaves no core file behind

  const std::string mode = argv[1];
  auto guard = korvane::init_crash_reports(
      {.dsn = argv[3], .report_dir = argv[2], .sender = nullptr, .timeout = std::chrono::seconds(5)});
  korvane::crash_reports_enabled = std::string(argv[4]) == "on";

  korvane::add_crash_breadcrumb("http", "retrying with Bearer abcdef123456 now");
  korvane::add_crash_breadcrumb("file", "opened /home/alice/projects/notes.txt", "warning");
  if (mode == "exception") crash_with_exception();
  if (mode == "segv") crash_with_segv();
  if (mode == "worker_overflow") overflow_a_worker_stack();
  if (mode == "server_segv") crash_with_a_server_running(argv[2]);
  guard.wait_for_pending_reports();
  return 0;
}
