#pragma once
// How many descriptors the process may hold open.
#include <sys/resource.h>

#include <expected>
#include <system_error>

namespace korvane {

// Raises the soft limit on open descriptors to the hard limit, so that many proxy connections,
// servers and their pipes do not run the process out of descriptors at the usual soft default
// of 1,024. Returns the soft limit now in force; on failure the limit stays as it was.
std::expected<rlim_t, std::error_code> raise_open_file_limit();

}  // namespace korvane
