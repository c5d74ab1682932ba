// mimalloc gives pages that a burst freed (a big listing, a large tool result) back to the system
// 25 ms after the free by default, and the next burst then faults them in again one by one; on a
// virtual machine those faults cost more than the listing's own work. A second keeps the pages
// through a burst of requests and still returns them soon after.
#include <mimalloc.h>

namespace {

const bool kPagesKeptThroughABurst = [] {
  mi_option_set(mi_option_decommit_delay, 1000);
  return true;
}();

}  // namespace
