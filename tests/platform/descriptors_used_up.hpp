#pragma once
// Runs the process out of file descriptors while the object lives, as a process holding very
// many connections is: the soft limit is lowered and every free descriptor below it is taken.
// Both come back at the end.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <vector>

namespace korvane::testing {

class DescriptorsUsedUp {
 public:
  explicit DescriptorsUsedUp(rlim_t limit = 256) {
    if (::getrlimit(RLIMIT_NOFILE, &saved_) != 0) throw std::runtime_error("getrlimit failed");
    struct rlimit lowered = saved_;
    lowered.rlim_cur = std::min(saved_.rlim_cur, limit);
    if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0) throw std::runtime_error("setrlimit failed");
    for (;;) {
      const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd >= 0) {
        held_.push_back(fd);
        continue;
      }
      if (errno == EMFILE) break;
      release();
      throw std::runtime_error("could not take the free descriptors");
    }
  }
  DescriptorsUsedUp(const DescriptorsUsedUp&) = delete;
  DescriptorsUsedUp& operator=(const DescriptorsUsedUp&) = delete;
  ~DescriptorsUsedUp() { release(); }

  // Gives the descriptors and the limit back before the end of the object.
  void release() {
    for (int fd : held_) ::close(fd);
    held_.clear();
    (void)::setrlimit(RLIMIT_NOFILE, &saved_);
  }

 private:
  struct rlimit saved_{};
  std::vector<int> held_;
};

}  // namespace korvane::testing
