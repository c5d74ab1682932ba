/*
 * Checks web addresses by their scheme and provides an opener that records addresses instead of
 * opening them.
 */
#include "platform/url_opener.hpp"

#include <optional>

namespace korvane {

bool is_web_url(std::string_view url) {
  auto separator = url.find("://");
  if (separator == std::string_view::npos) return false;
  std::string scheme(url.substr(0, separator));
  for (auto& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return (scheme == "http" || scheme == "https") && url.size() > separator + 3;
}

std::expected<void, std::string> FakeUrlOpener::open(std::string_view url) {
  std::string text(url);
  {
    std::lock_guard lock(mutex_);
    opened_.push_back(text);
  }
  // Called after the lock is released, so the observer may itself call opened().
  if (observer_) observer_(text);
  if (failure_) return std::unexpected(*failure_);
  return {};
}

std::vector<std::string> FakeUrlOpener::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

}  // namespace korvane
