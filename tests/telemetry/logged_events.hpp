#pragma once
// Reading back what a test's code logged: the events of the log files under a data folder.
#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "records/json_text.hpp"
#include "support/files.hpp"

namespace korvane::testing {

// Every event in the log files under `data_dir`.
inline std::vector<OrderedJson> all_logged_events(const std::filesystem::path& data_dir) {
  std::vector<OrderedJson> events;
  for (const auto& entry : std::filesystem::directory_iterator(data_dir / "logs")) {
    std::istringstream lines(read_file(entry.path()));
    for (std::string line; std::getline(lines, line);) {
      if (auto event = parse_json_text(line)) events.push_back(std::move(*event));
    }
  }
  return events;
}

// The events with this message in the log files under `data_dir`.
inline std::vector<OrderedJson> logged_events(const std::filesystem::path& data_dir, std::string_view message) {
  std::vector<OrderedJson> events;
  for (auto& event : all_logged_events(data_dir)) {
    if (event["fields"]["message"] == message) events.push_back(std::move(event));
  }
  return events;
}

// The message of every event in the log files under `data_dir`.
inline std::vector<std::string> logged_messages(const std::filesystem::path& data_dir) {
  std::vector<std::string> messages;
  for (auto& event : all_logged_events(data_dir)) {
    if (event["fields"]["message"].is_string()) messages.push_back(event["fields"]["message"]);
  }
  return messages;
}

inline std::size_t count_starting_with(const std::vector<std::string>& messages, std::string_view start) {
  return static_cast<std::size_t>(
      std::ranges::count_if(messages, [&](const std::string& message) { return message.starts_with(start); }));
}

// The sum of the counts in the count lines of a RepeatedWarning whose count text is `count_text`.
inline std::size_t held_back_total(const std::vector<std::string>& messages, std::string_view count_text) {
  const auto at = count_text.find("{}");
  const std::string_view before = count_text.substr(0, at), after = count_text.substr(at + 2);
  std::size_t total = 0;
  for (std::string_view message : messages) {
    if (message.size() <= before.size() + after.size()) continue;
    if (!message.starts_with(before) || !message.ends_with(after)) continue;
    const std::string number(message.substr(before.size(), message.size() - before.size() - after.size()));
    if (number.find_first_not_of("0123456789") == std::string::npos) total += std::stoul(number);
  }
  return total;
}

}  // namespace korvane::testing
