#pragma once
// One window event as the core emits it: a name and its payload as JSON text.
#include <string>

namespace korvane {

struct WindowEvent {
  std::string name;
  std::string payload_json;
  // Not empty for an event whose newest one says all there is (a run's progress, a server's
  // health): one with the same key that has not reached the page yet is dropped for it.
  std::string latest_key;
};

}  // namespace korvane
