#pragma once
// The resident memory of another process (the harness) as the memory benchmarks print it.
#include <sys/types.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace korvane::bench {

// VmRSS and VmHWM of a process in kB, from /proc/<pid>/status.
struct Resident {
  long rss_kb = -1;
  long peak_kb = -1;
};

inline Resident resident_of(pid_t pid) {
  Resident r;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") status >> r.rss_kb;
    if (key == "VmHWM:") status >> r.peak_kb;
    std::string rest;
    std::getline(status, rest);
  }
  return r;
}

// One line: the stage's name, then the resident set size and its peak so far.
inline void print_stage(const char* stage, pid_t pid) {
  const Resident r = resident_of(pid);
  std::printf("  %-34s RSS %7.1f MB   peak %7.1f MB\n", stage, double(r.rss_kb) / 1024, double(r.peak_kb) / 1024);
  std::fflush(stdout);
}

}  // namespace korvane::bench
