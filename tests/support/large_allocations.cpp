#include "support/large_allocations.hpp"

#include <cstdlib>
#include <new>

namespace korvane::test {
namespace {

thread_local LargeAllocations* large_allocation_counter = nullptr;

}  // namespace

LargeAllocations::LargeAllocations(std::size_t at_least) : at_least_(at_least), outer_(large_allocation_counter) { large_allocation_counter = this; }
LargeAllocations::~LargeAllocations() { large_allocation_counter = outer_; }

#ifndef KORVANE_SANITIZED
bool LargeAllocations::counts() { return true; }
#else
bool LargeAllocations::counts() { return false; }
#endif

}  // namespace korvane::test

#ifndef KORVANE_SANITIZED
// The plain forms only: the array and no-throw forms of the library call these, and the aligned
// forms stay as they are, paired among themselves.
void* operator new(std::size_t size) {
  if (korvane::test::large_allocation_counter) korvane::test::large_allocation_counter->note(size);
  for (;;) {
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}

void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
#endif
