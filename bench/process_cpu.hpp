#pragma once
// The processor time a latency benchmark prints beside its latencies.
#include <sys/resource.h>

namespace korvane::bench {

// This process's processor time so far, user and system, in seconds.
inline double process_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace korvane::bench
