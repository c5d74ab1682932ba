#pragma once
// A file system of the test's own, a few pages in size, to show what a full disk does to the files
// written on it. It is a tmpfs, which only root may mount; elsewhere `mounted()` is false and the
// test skips.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <string>

#include "support/files.hpp"
#include "support/temp_folder.hpp"

namespace korvane::testing {

class SmallDisk {
 public:
  static constexpr std::size_t kPage = 4096;

  explicit SmallDisk(std::size_t bytes) {
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    mounted_ = ::mount("tmpfs", folder_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  ~SmallDisk() {
    if (mounted_) ::umount2(folder_.path().c_str(), MNT_DETACH);
  }

  bool mounted() const { return mounted_; }
  const std::filesystem::path& path() const { return folder_.path(); }
  std::filesystem::path operator/(std::string_view name) const { return folder_.path() / name; }

  std::size_t free_pages() const {
    struct statvfs info {};
    if (::statvfs(folder_.path().c_str(), &info) != 0) return 0;
    return static_cast<std::size_t>(info.f_bavail) * info.f_frsize / kPage;
  }

  // Takes all but `pages` free pages with one filler file; false when the disk has fewer.
  bool leave_free_pages(std::size_t pages) {
    const auto filler = folder_.path() / "filler";
    for (int attempt = 0; attempt < 8; ++attempt) {
      const std::size_t now = free_pages();
      if (now == pages) return true;
      const auto size = std::filesystem::exists(filler) ? std::filesystem::file_size(filler) : 0;
      std::size_t wanted;
      if (now > pages) {
        wanted = size + (now - pages) * kPage;
      } else {
        if (size < (pages - now) * kPage) return false;
        wanted = size - (pages - now) * kPage;
      }
      const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      if (fd < 0) return false;
      const bool sized = ::ftruncate(fd, static_cast<off_t>(wanted)) == 0 &&
                         (wanted <= size || ::posix_fallocate(fd, 0, static_cast<off_t>(wanted)) == 0);
      ::close(fd);
      if (!sized) return false;
    }
    return free_pages() == pages;
  }

  void remove_filler() { std::filesystem::remove(folder_.path() / "filler"); }

 private:
  TempFolder folder_;
  bool mounted_ = false;
};

}  // namespace korvane::testing
