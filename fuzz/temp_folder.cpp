/*
 * Makes, fills, empties and deletes one directory under the system's temporary path, reporting
 * through check when the directory cannot be made or a file cannot be written.
 */
#include "temp_folder.hpp"

#include <unistd.h>

#include <fstream>
#include <string>

#include "fuzz_input.hpp"

namespace korvane::fuzz {

TempFolder::TempFolder(std::string_view name)
    : path_(std::filesystem::temp_directory_path() /
            ("korvane-fuzz-" + std::string(name) + "-" + std::to_string(::getpid()))) {
  std::error_code error;
  // Process ids are reused, so a folder left behind by an earlier process may bear this very name.
  std::filesystem::remove_all(path_, error);
  std::filesystem::create_directories(path_, error);
  check(!error, "the temporary folder cannot be made");
}

TempFolder::~TempFolder() {
  // Taking an error_code keeps a file system error from being thrown out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void TempFolder::clear() const {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(path_, error)) {
    std::filesystem::remove_all(entry.path(), error);
  }
}

std::filesystem::path TempFolder::write(std::string_view name, std::string_view bytes) const {
  const auto file = path_ / name;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes what is still buffered, so the check below also sees a write that fails this
  // late.
  out.close();
  check(static_cast<bool>(out), "a file of the temporary folder cannot be written");
  return file;
}

}  // namespace korvane::fuzz
