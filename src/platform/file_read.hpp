#pragma once
// Reading a whole file, telling "not there" and "not a file" apart from failures of the system.
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace korvane {

// Reads a regular file; anything else by that name (a folder, a FIFO, a socket, a device) fails
// without blocking, a folder with "Is a directory" and the others with "No such device or address".
std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path);

// The file, or a folder on its path, does not exist.
bool is_not_found(const std::error_code& error);

// Why a read failed, for a caller that sets unusable files aside and must never do so for a file
// that merely could not be read this time.
enum class ReadFault {
  Missing,   // nothing by that name
  Unusable,  // something that can never be read as a file: a folder, a FIFO, a socket, a device,
             // a loop of symbolic links
  System,    // the system failed to read it (no descriptors or memory left, I/O, permissions, ...)
};
ReadFault read_fault(const std::error_code& error);

}  // namespace korvane
