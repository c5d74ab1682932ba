/*
 * Keeps a shared byte count in atomics: admission checks a holder's own bound, then the common
 * one, and every increase raises the recorded peak.
 */
#include "mcp_server/byte_budget.hpp"

namespace korvane {

bool ByteBudget::admit(std::size_t held, std::size_t bytes, std::size_t own_limit) {
  if (held == 0) {
    take(bytes);
    return true;
  }
  // Subtracting avoids wrap-around: with own_limit 100 and held 60, 40 bytes pass and 41 fail.
  if (bytes > own_limit || held > own_limit - bytes) return false;
  std::size_t used = used_.load();
  do {
    if (bytes > limit_ || used > limit_ - bytes) return false;
  } while (!used_.compare_exchange_weak(used, used + bytes));
  note(used + bytes);
  return true;
}

void ByteBudget::take(std::size_t bytes) { note(used_.fetch_add(bytes) + bytes); }

void ByteBudget::give_back(std::size_t bytes) { used_.fetch_sub(bytes); }

void ByteBudget::note(std::size_t now) {
  std::size_t peak = peak_.load();
  while (now > peak && !peak_.compare_exchange_weak(peak, now)) {
  }
}

}  // namespace korvane
