#include "records/json_size.hpp"

#include <vector>

namespace korvane {

namespace {

// What a value other than a text is taken to cost, brackets, separators and numbers alike.
constexpr std::size_t kValueBytes = 4;

}  // namespace

bool json_holds_at_least(const Json& value, std::size_t bytes) {
  // Every value is counted as it is met and the walk stops once the count is reached, so it
  // visits at most about bytes / kValueBytes values.
  std::size_t counted = kValueBytes;
  std::vector<const Json*> pending{&value};
  while (!pending.empty() && counted < bytes) {
    const Json& next = *pending.back();
    pending.pop_back();
    if (next.is_string()) {
      counted += next.get_ref<const std::string&>().size();
    } else if (next.is_object()) {
      for (auto it = next.begin(); it != next.end() && counted < bytes; ++it) {
        counted += it.key().size() + kValueBytes;
        pending.push_back(&it.value());
      }
    } else if (next.is_array()) {
      for (auto it = next.begin(); it != next.end() && counted < bytes; ++it) {
        counted += kValueBytes;
        pending.push_back(&*it);
      }
    }
  }
  return counted >= bytes;
}

}  // namespace korvane
