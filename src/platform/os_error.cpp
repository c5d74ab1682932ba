/*
 * Captures errno as a system-category code and words such codes with their number.
 */
#include "platform/os_error.hpp"

#include <cerrno>

namespace korvane {

std::string os_error_text(const std::error_code& error) {
  if (error.category() == std::system_category() || error.category() == std::generic_category()) {
    return error.message() + " (os error " + std::to_string(error.value()) + ")";
  }
  return error.message();
}

// Call it before anything else can overwrite errno.
std::error_code last_os_error() { return {errno, std::system_category()}; }

}  // namespace korvane
