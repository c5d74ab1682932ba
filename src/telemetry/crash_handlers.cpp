#include "telemetry/crash_handlers.hpp"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <mutex>
#include <random>
#include <system_error>
#include <typeinfo>

#include "platform/child_end_hooks.hpp"
#include "platform/signal_default.hpp"
#include "platform/signal_stack.hpp"
#include "telemetry/crash_breadcrumbs.hpp"
#include "telemetry/signal_safe_io.hpp"
#include "telemetry/switches.hpp"

namespace korvane {
namespace {

// Prepared outside any handler, so a crash needs no allocation to find its file.
char temporary_path[4096];
char report_path[4096];
std::atomic<bool> crash_claimed{false};

struct FatalSignal {
  int number;
  const char* name;
  const char* description;
};
constexpr FatalSignal kFatalSignals[] = {
    {SIGSEGV, "SIGSEGV", "Segmentation fault"},  {SIGABRT, "SIGABRT", "Aborted"},
    {SIGBUS, "SIGBUS", "Bus error"},             {SIGFPE, "SIGFPE", "Floating-point exception"},
    {SIGILL, "SIGILL", "Illegal instruction"},
};

// The first crash of the process records; a second one (the abort after an uncaught
// exception, a fault inside a handler) only ends the process.
bool claim_crash() noexcept {
  if (!crash_reports_enabled.load(std::memory_order_relaxed) || report_path[0] == '\0') return false;
  return !crash_claimed.exchange(true);
}

void write_pending_report(const char* kind, const char* type, const char* value) noexcept {
  using namespace signal_safe;
  const int fd = ::open(temporary_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  write_text(fd, "korvane-crash 1\nunix_ms\t");
  write_decimal(fd, static_cast<std::uint64_t>(now.tv_sec) * 1000 + static_cast<std::uint64_t>(now.tv_nsec / 1'000'000));
  write_text(fd, "\nkind\t");
  write_text(fd, kind);
  write_text(fd, "\ntype\t");
  write_escaped(fd, type);
  if (value != nullptr) {
    write_text(fd, "\nvalue\t");
    write_escaped(fd, value);
  }
  write_text(fd, "\n");
  void* frames[64];
  const int depth = ::backtrace(frames, 64);  // warmed up at install time, so it does not allocate
  for (int i = 0; i < depth; ++i) {
    write_text(fd, "frame\t");
    write_hex(fd, reinterpret_cast<std::uintptr_t>(frames[i]));
    write_text(fd, "\n");
  }
  write_crash_breadcrumbs(fd);
  ::close(fd);
  ::rename(temporary_path, report_path);
}

void on_fatal_signal(int number, siginfo_t*, void*) {
  kill_children_now();  // whatever the switch says: no child server outlives us
  if (claim_crash()) {
    for (const auto& fatal : kFatalSignals) {
      if (fatal.number == number) write_pending_report("signal", fatal.name, fatal.description);
    }
  }
  end_with_default_action(number);
}

void on_terminate() {
  kill_children_now();
  if (claim_crash()) {
    const char* type = "std::terminate";
    const char* value = "terminate called without an active exception";
    // The type is recorded mangled; the sender demangles it at the next start.
    if (const std::type_info* thrown = abi::__cxa_current_exception_type()) {
      type = thrown->name();
      value = nullptr;
      if (auto current = std::current_exception()) {
        try {
          std::rethrow_exception(current);
        } catch (const std::exception& error) {
          value = error.what();
        } catch (...) {
        }
      }
    }
    write_pending_report("terminate", type, value);
  }
  end_with_default_action(SIGABRT);
  std::abort();
}

void install_signal_handlers() {
  // This thread's alternate stack, so its stack overflow can still be recorded; the threads we
  // start get theirs from start_thread.
  ensure_signal_stack();
  for (const auto& fatal : kFatalSignals) {
    struct sigaction action {};
    action.sa_sigaction = on_fatal_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    ::sigaction(fatal.number, &action, nullptr);
  }
}

}  // namespace

void install_crash_handlers(const std::filesystem::path& report_dir) {
  std::error_code ignored;
  std::filesystem::create_directories(report_dir, ignored);
  std::random_device random;
  const std::string stem = (report_dir / ("pending-" + std::to_string(::getpid()) + "-" +
                                          std::to_string(random() % 1'000'000'000u)))
                               .string();
  if (stem.size() + 8 >= sizeof report_path) return;  // a folder that long cannot take reports
  std::snprintf(temporary_path, sizeof temporary_path, "%s.tmp", stem.c_str());
  std::snprintf(report_path, sizeof report_path, "%s.crash", stem.c_str());

  static std::once_flag installed;
  std::call_once(installed, [] {
    void* warm_up[1];
    ::backtrace(warm_up, 1);  // loads the unwinder now rather than inside a handler
    install_signal_handlers();
    std::set_terminate(on_terminate);
  });
}

}  // namespace korvane
