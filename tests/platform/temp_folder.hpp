/*
 * Gives a test its own folder, whose lifetime is that of the TempFolder object, and small helpers
 * to read, write and inspect files in it. Copying is disabled, since two owners would both remove
 * the same folder.
 */
#pragma once
// A fresh folder under the system's temporary folder, removed with everything in it at the end.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>

namespace korvane::testing {

class TempFolder {
 public:
  TempFolder() {
    // mkdtemp replaces the six X in place, so it needs a writable string, which then holds the
    // real path.
    std::string pattern = (std::filesystem::temp_directory_path() / "korvane-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() {
    // With an error code remove_all reports a failed removal there instead of throwing out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline std::string read_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_bytes(const std::filesystem::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Looks at a link itself, not its target, and keeps the set-ID and sticky bits; a failed lookup
// gives 0.
inline unsigned permission_bits(const std::filesystem::path& file) {
  struct stat info{};
  if (::lstat(file.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

}  // namespace korvane::testing
