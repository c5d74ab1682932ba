#pragma once
// The order statistics the latency benchmarks print, ranked the same way in all of them.
#include <algorithm>
#include <cstddef>
#include <vector>

namespace korvane::bench {

// The value at floor(p% of n) in ascending order.
inline double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, std::size_t(p / 100.0 * double(values.size())))];
}

// The middle value, or the mean of the two middle ones.
inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t half = values.size() / 2;
  return values.size() % 2 ? values[half] : (values[half - 1] + values[half]) / 2;
}

}  // namespace korvane::bench
