// A program that crashes on request, for the crash-report tests.
// Usage: telemetry_crash_child <exception|segv|send> <report folder> <dsn> <on|off>
#include <sys/resource.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "telemetry/crash_breadcrumbs.hpp"
#include "telemetry/crash_reports.hpp"
#include "telemetry/switches.hpp"

namespace {

[[noreturn]] void crash_with_exception() {
  throw std::runtime_error(R"(request failed: Bearer tok_9f8e7d6c5b4a while writing C:\Users\alice\app.log)");
}

void crash_with_segv() {
  volatile int* nowhere = nullptr;
  *nowhere = 42;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <exception|segv|send> <report folder> <dsn> <on|off>\n", argv[0]);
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
  guard.wait_for_pending_reports();
  return 0;
}
