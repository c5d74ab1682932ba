#pragma once
// What the benchmarks share: running a coroutine to completion, and the source tree and Node
// peers of the tests (support/node_process.hpp).
#include "support/node_process.hpp"
#include "support/run_on.hpp"

namespace korvane::bench {

using korvane::testing::run_on;
using korvane::testing::source_dir;

}  // namespace korvane::bench
