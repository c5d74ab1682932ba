/*
 * Keeps recent breadcrumbs in a static ring, coordinated by atomics instead of a mutex. A writer
 * draws a number from a shared counter, which picks the slot, and the slot's sequence is odd
 * during filling and even afterwards. Both readers share one walk over the newest numbers, which
 * passes on a slot only if its sequence is the one expected for that number.
 */
#include "telemetry/crash_breadcrumbs.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>

#include "telemetry/signal_safe_io.hpp"

namespace korvane {
namespace {

struct Slot {
  // 0: never filled; odd: being written; even: filled (twice the breadcrumb's number).
  std::atomic<std::uint64_t> sequence{0};
  std::int64_t unix_ms = 0;
  char level[16] = {};
  char category[64] = {};
  char message[1024] = {};
  // The texts have no terminating zero, and a full field uses its whole array, so these sizes
  // alone mark the end.
  std::uint16_t level_size = 0, category_size = 0, message_size = 0;
};

Slot slots[kMaxCrashBreadcrumbs];
std::atomic<std::uint64_t> next_number{0};

// Returns the bytes kept. For a 17-byte level whose last character takes bytes 15 and 16, the size
// starts at 16, byte 16 is a continuation byte, and the cut moves back to 15.
std::uint16_t copy_cut(char* target, std::size_t capacity, std::string_view text) {
  std::size_t size = std::min(text.size(), capacity);
  // Back off to a character start so the cut never splits a UTF-8 sequence.
  if (size < text.size()) {
    while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80) --size;
  }
  std::memcpy(target, text.data(), size);
  return static_cast<std::uint16_t>(size);
}

template <class Visit>
void for_each_filled(Visit&& visit) {
  const std::uint64_t end = next_number.load(std::memory_order_acquire);
  // With 250 numbers drawn, the walk covers 150 to 249, and number 150 is in slot 50.
  const std::uint64_t begin = end > kMaxCrashBreadcrumbs ? end - kMaxCrashBreadcrumbs : 0;
  for (std::uint64_t number = begin; number < end; ++number) {
    const Slot& slot = slots[number % kMaxCrashBreadcrumbs];
    // Breadcrumb 150 leaves 302 in its slot. 301 means it is still being written and 102 that
    // breadcrumb 50 is still there; both are skipped.
    if (slot.sequence.load(std::memory_order_acquire) != 2 * (number + 1)) continue;
    visit(slot);
  }
}

}  // namespace

void add_crash_breadcrumb(std::string_view category, std::string_view message, std::string_view level) {
  const std::uint64_t number = next_number.fetch_add(1, std::memory_order_acq_rel);
  Slot& slot = slots[number % kMaxCrashBreadcrumbs];
  slot.sequence.store(2 * number + 1, std::memory_order_release);
  // Keeps the field writes below from moving ahead of the odd mark.
  std::atomic_thread_fence(std::memory_order_release);
  slot.unix_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  slot.level_size = copy_cut(slot.level, sizeof slot.level, level);
  slot.category_size = copy_cut(slot.category, sizeof slot.category, category);
  slot.message_size = copy_cut(slot.message, sizeof slot.message, message);
  // Must come last: a reader that acquires this value also sees the fields written above.
  slot.sequence.store(2 * (number + 1), std::memory_order_release);
}

std::vector<CrashBreadcrumb> crash_breadcrumbs() {
  std::vector<CrashBreadcrumb> trail;
  for_each_filled([&](const Slot& slot) {
    trail.push_back({.timestamp = static_cast<double>(slot.unix_ms) / 1000.0,
                     .category = std::string(slot.category, slot.category_size),
                     .level = std::string(slot.level, slot.level_size),
                     .message = std::string(slot.message, slot.message_size)});
  });
  return trail;
}

void write_crash_breadcrumbs(int fd) noexcept {
  using namespace signal_safe;
  for_each_filled([&](const Slot& slot) {
    write_text(fd, "breadcrumb\t");
    write_decimal(fd, static_cast<std::uint64_t>(slot.unix_ms));
    write_text(fd, "\t");
    // Escaped so that a tab or newline inside a text is not taken for a separator when the line is
    // split again.
    write_escaped(fd, {slot.level, slot.level_size});
    write_text(fd, "\t");
    write_escaped(fd, {slot.category, slot.category_size});
    write_text(fd, "\t");
    write_escaped(fd, {slot.message, slot.message_size});
    write_text(fd, "\n");
  });
}

void clear_crash_breadcrumbs() {
  // No breadcrumb expects 0, as the first one's sequence is 2, so a cleared slot is never visited.
  for (auto& slot : slots) slot.sequence.store(0, std::memory_order_release);
  next_number.store(0, std::memory_order_release);
}

}  // namespace korvane
