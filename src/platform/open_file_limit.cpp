/*
 * Reads the process's descriptor limits and, when the soft one differs from the hard one, writes
 * the pair back with both equal, which needs no privilege.
 */
#include "platform/open_file_limit.hpp"

#include "platform/os_error.hpp"

namespace korvane {

std::expected<rlim_t, std::error_code> raise_open_file_limit() {
  struct rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::unexpected(last_os_error());
  if (limit.rlim_cur == limit.rlim_max) return limit.rlim_cur;
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::unexpected(last_os_error());
  return limit.rlim_cur;
}

}  // namespace korvane
