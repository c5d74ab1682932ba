#include "platform/signal_stack.hpp"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>

namespace korvane {
namespace {

// Room for a crash handler that walks the stack and writes a report.
constexpr std::size_t kUsableBytes = 64 * 1024;

class ThreadSignalStack {
 public:
  ThreadSignalStack() {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const long minimum = ::sysconf(_SC_MINSIGSTKSZ);
    std::size_t usable = std::max(kUsableBytes, minimum > 0 ? static_cast<std::size_t>(minimum) : 0);
    usable = (usable + page - 1) / page * page;
    if (::sigaltstack(nullptr, &previous_) != 0) return;
    // Someone else's that is big enough is kept. A smaller one (a runtime library's, such as a
    // sanitizer's) is set aside while the thread runs and put back before it ends, so that its
    // owner frees the stack it made.
    if ((previous_.ss_flags & SS_DISABLE) == 0 && previous_.ss_size >= usable) return;
    // The lowest page stays inaccessible: a handler that overruns its stack faults instead of
    // writing over whatever lies below.
    void* mapping = ::mmap(nullptr, usable + page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mapping == MAP_FAILED) return;
    char* base = static_cast<char*>(mapping);
    stack_t stack{};
    stack.ss_sp = base + page;
    stack.ss_size = usable;
    if (::mprotect(base + page, usable, PROT_READ | PROT_WRITE) != 0 || ::sigaltstack(&stack, nullptr) != 0) {
      ::munmap(mapping, usable + page);
      return;
    }
    mapping_ = mapping;
    mapping_bytes_ = usable + page;
  }

  ~ThreadSignalStack() {
    if (mapping_ == nullptr) return;
    stack_t restored{};
    if ((previous_.ss_flags & SS_DISABLE) == 0) {
      restored = previous_;
      restored.ss_flags = 0;
    } else {
      restored.ss_flags = SS_DISABLE;
    }
    // Still in use (a handler is running on it): leave it to the process's end.
    if (::sigaltstack(&restored, nullptr) != 0) return;
    ::munmap(mapping_, mapping_bytes_);
  }

  ThreadSignalStack(const ThreadSignalStack&) = delete;
  ThreadSignalStack& operator=(const ThreadSignalStack&) = delete;

 private:
  stack_t previous_{};  // what the thread had before, put back at its end
  void* mapping_ = nullptr;
  std::size_t mapping_bytes_ = 0;
};

}  // namespace

void ensure_signal_stack() noexcept {
  static thread_local ThreadSignalStack stack;
  static_cast<void>(stack);
}

}  // namespace korvane
