#pragma once
// Whether a JSON tree is large, found out at a bounded cost: a walk that stops as soon as the
// answer is known, so asking of a tree of millions of values costs what asking of a small one does.
#include <cstddef>

#include "records/json_types.hpp"

namespace korvane {

// True when `value` written as JSON would take at least about `bytes` bytes: its texts (keys
// included) count their length, every other value a few bytes.
bool json_holds_at_least(const Json& value, std::size_t bytes);

}  // namespace korvane
