#pragma once
// The saved size, position and look of each window, one JSON object per window label.
#include <expected>
#include <filesystem>
#include <map>
#include <string>

namespace korvane {

struct WindowState {
  int width = 0, height = 0;
  int x = 0, y = 0;
  int prev_x = 0, prev_y = 0;  // the position before the window was maximized
  bool maximized = false, visible = true, decorated = true, fullscreen = false;
};

using WindowStates = std::map<std::string, WindowState>;

// A missing or unreadable file is no saved state; entries that are not complete objects are skipped.
WindowStates parse_window_states(const std::string& text);
std::string write_window_states(const WindowStates& states);

WindowStates load_window_states(const std::filesystem::path& file);
// Replaces the entry of `label` and keeps the others; the file is replaced whole or not at all.
std::expected<void, std::string> save_window_state(const std::filesystem::path& file, const std::string& label,
                                                   const WindowState& state);

}  // namespace korvane
