#pragma once
// Lists of ids kept without repeats, compared byte for byte.
#include <algorithm>
#include <string>
#include <vector>

namespace korvane {

// Appends the id unless an equal one is listed already.
inline void push_unique_id(std::vector<std::string>& ids, const std::string& id) {
  if (std::ranges::find(ids, id) == ids.end()) ids.push_back(id);
}

}  // namespace korvane
