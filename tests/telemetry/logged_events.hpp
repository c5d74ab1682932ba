#pragma once
// Reading back what a test's code logged: the events of the log files under a data folder.
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/temp_folder.hpp"
#include "records/json_text.hpp"

namespace korvane::testing {

// The events with this message in the log files under `data_dir`.
inline std::vector<OrderedJson> logged_events(const std::filesystem::path& data_dir, std::string_view message) {
  std::vector<OrderedJson> events;
  for (const auto& entry : std::filesystem::directory_iterator(data_dir / "logs")) {
    std::istringstream lines(read_bytes(entry.path()));
    for (std::string line; std::getline(lines, line);) {
      auto event = parse_json_text(line);
      if (event && (*event)["fields"]["message"] == message) events.push_back(*event);
    }
  }
  return events;
}

}  // namespace korvane::testing
