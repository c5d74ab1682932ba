#include "runtime/memory_release.hpp"

#include <mutex>

#include <mimalloc.h>

// Every program of ours runs on mimalloc but those of the sanitizer and fuzzing builds, which
// keep their sanitizers' allocator: there these are null.
#pragma weak mi_collect
#pragma weak mi_option_get
#pragma weak mi_option_set

namespace korvane {

bool releases_freed_memory() { return mi_collect != nullptr; }

void release_freed_memory() {
  if (!releases_freed_memory()) return;
  // A page freed by this collection would otherwise wait out the decommit delay (which keeps
  // pages through a burst, see allocator_options.cpp), and mimalloc only looks at expired delays
  // when it allocates again. The delay is process-wide: threads that release at the same time
  // take turns, so each puts back the value it found.
  static std::mutex releasing;
  std::lock_guard lock(releasing);
  const long delay = mi_option_get(mi_option_decommit_delay);
  mi_option_set(mi_option_decommit_delay, 0);
  mi_collect(true);
  mi_option_set(mi_option_decommit_delay, delay);
}

std::size_t run_one_releasing_when_quiet(boost::asio::io_context& context, std::chrono::milliseconds quiet) {
  if (const std::size_t ran = context.run_one_for(quiet); ran > 0 || context.stopped()) return ran;
  release_freed_memory();
  return context.run_one();
}

}  // namespace korvane
