/*
 * Builds a random hexadecimal text on first use, keeps it for the process, and compares a
 * request's marker header with it; a request without that header does not match.
 */
#include "http/loop_marker.hpp"

#include <random>
#include <string>

namespace korvane {
namespace {

std::string new_marker() {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::random_device source;
  std::string marker;
  marker.reserve(32);
  while (marker.size() < 32) {
    auto bits = source();
    // Each digit takes four bits, so a 32-bit draw yields eight digits and four draws fill the
    // marker.
    for (int i = 0; i < 8 && marker.size() < 32; ++i, bits >>= 4) marker += kDigits[bits & 0xf];
  }
  return marker;
}

}  // namespace

std::string_view process_loop_marker() {
  static const std::string marker = new_marker();
  return marker;
}

bool came_from_this_process(const HttpHeaders& headers) {
  const auto value = headers.get(kLoopMarkerHeader);
  return value && *value == process_loop_marker();
}

}  // namespace korvane
