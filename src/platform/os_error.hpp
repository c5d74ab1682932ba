#pragma once
// How a failed system call reads in error texts the user sees.
#include <string>
#include <system_error>

namespace korvane {

// "No such file or directory (os error 2)" for errors of the operating system; other
// categories give their message alone.
std::string os_error_text(const std::error_code& error);

// The error code of the last failed system call on this thread.
std::error_code last_os_error();

}  // namespace korvane
