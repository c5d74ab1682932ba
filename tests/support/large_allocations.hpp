#pragma once
// Counts what this thread allocates of at least a given size while an instance lives: a test's
// way to see that a large text was handed on rather than copied. The test binary replaces the
// global operator new for it; under AddressSanitizer, whose allocator pairs each allocation with
// its own kind of release, it counts nothing (`counts()` is false).
#include <cstddef>

namespace korvane::test {

class LargeAllocations {
 public:
  explicit LargeAllocations(std::size_t at_least);
  LargeAllocations(const LargeAllocations&) = delete;
  LargeAllocations& operator=(const LargeAllocations&) = delete;
  ~LargeAllocations();

  static bool counts();
  std::size_t count() const { return count_; }
  void note(std::size_t size) {
    if (size >= at_least_) ++count_;
  }

 private:
  std::size_t at_least_;
  std::size_t count_ = 0;
  LargeAllocations* outer_;
};

}  // namespace korvane::test
