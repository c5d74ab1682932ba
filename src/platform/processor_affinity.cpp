/*
 * Reads and sets the calling thread's affinity through the scheduler calls, and reads clock
 * ceilings from sysfs. Both ways of restricting a thread end in one helper that applies a
 * processor list. Explicit narrowing remembers the earlier set per thread, for handing to threads
 * it starts; reservations are shared under a mutex, with a counter that tells a thread when to
 * work out its set again.
 */
#include "platform/processor_affinity.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <mutex>
#include <string>

#include "platform/file_read.hpp"

namespace korvane {

std::vector<int> allowed_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) != 0) return {};
  std::vector<int> processors;
  for (int processor = 0; processor < CPU_SETSIZE; ++processor) {
    if (CPU_ISSET(processor, &set)) processors.push_back(processor);
  }
  return processors;
}

std::optional<int> current_processor() {
  const int processor = ::sched_getcpu();
  if (processor < 0) return std::nullopt;
  return processor;
}

std::optional<std::uint64_t> processor_top_khz(int processor) {
  const std::string path = "/sys/devices/system/cpu/cpu" + std::to_string(processor) + "/cpufreq/cpuinfo_max_freq";
  auto text = read_whole_file(path);
  if (!text) return std::nullopt;
  std::uint64_t khz = 0;
  const char* end = text->data() + text->size();
  const auto parsed = std::from_chars(text->data(), end, khz);
  // Parsing stops at the first non-digit, so a trailing newline does no harm; zero counts as
  // unknown.
  if (parsed.ec != std::errc() || khz == 0) return std::nullopt;
  return khz;
}

namespace {

thread_local std::optional<std::vector<int>> wider_processors;

bool run_this_thread_on(std::span<const int> processors) {
  if (processors.empty()) return false;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (const int processor : processors) {
    // The set has no room beyond CPU_SETSIZE; one number out of range refuses the whole list
    // before anything changes.
    if (processor < 0 || processor >= CPU_SETSIZE) return false;
    CPU_SET(processor, &set);
  }
  // Zero names the calling thread, not the whole process.
  return ::sched_setaffinity(0, sizeof(set), &set) == 0;
}

}  // namespace

bool keep_this_thread_on(std::span<const int> processors) {
  std::vector<int> before = allowed_processors();
  if (!run_this_thread_on(processors)) return false;
  // Only the first successful narrowing is remembered: from {0,1,2,3} to {0,1} and then {0}, the
  // record stays {0,1,2,3}.
  if (!wider_processors && !before.empty()) wider_processors = std::move(before);
  return true;
}

std::optional<std::vector<int>> processors_before_narrowing() { return wider_processors; }

void undo_inherited_narrowing(const std::optional<std::vector<int>>& processors) {
  if (processors) (void)run_this_thread_on(*processors);
}

namespace {

std::mutex reserved_mutex;
std::vector<int> reserved;  // guarded by reserved_mutex
std::atomic<std::uint64_t> reservations_made{0};

}  // namespace

void reserve_processors(std::vector<int> processors) {
  {
    std::lock_guard lock(reserved_mutex);
    reserved = std::move(processors);
  }
  // Counted after the list is stored: the other way round, a thread could note the new count, copy
  // the old list and not look again.
  reservations_made.fetch_add(1, std::memory_order_release);
}

void keep_off_reserved_processors() {
  // The threads that ask are few and long-lived: each follows the reservations by their count.
  thread_local std::uint64_t followed = 0;
  const std::uint64_t now = reservations_made.load(std::memory_order_acquire);
  if (now == followed) return;
  followed = now;
  std::vector<int> set_aside;
  {
    std::lock_guard lock(reserved_mutex);
    set_aside = reserved;
  }
  thread_local std::optional<std::vector<int>> own;  // what this thread could use at first
  if (!own) own = allowed_processors();
  std::vector<int> rest;
  // Starts from the first set, not the current one, so processors come back: with {0,1,2,3},
  // reserving {2} leaves {0,1,3} and reserving none restores all four.
  for (const int processor : *own) {
    if (std::find(set_aside.begin(), set_aside.end(), processor) == set_aside.end()) rest.push_back(processor);
  }
  // With nothing left over, the affinity stays as it was.
  if (!rest.empty()) (void)run_this_thread_on(rest);
}

}  // namespace korvane
