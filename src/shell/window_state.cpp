/*
 * Converts window states to JSON text and back, and keeps that text in a file. Loading reads the
 * whole file and parses it; text that cannot be used gives an empty map, and an unusable entry is
 * left out, so loading has no error to report. Saving loads the map, sets one label and writes
 * everything back, and it does return an error.
 */
#include "shell/window_state.hpp"

#include "platform/app_data_dir.hpp"
#include "platform/durable_write.hpp"
#include "platform/file_read.hpp"
#include "records/json_depth.hpp"
#include "records/json_types.hpp"

namespace korvane {

namespace {

// Copies a member only when its JSON type fits `T`: a flag must be true or false, so 1 is refused,
// and a number must be an integer, so 800.0 is refused rather than rounded. On false, `out` keeps
// its old value.
template <typename T>
bool read_member(const Json& object, const char* key, T& out) {
  auto it = object.find(key);
  if (it == object.end()) return false;
  if constexpr (std::is_same_v<T, bool>) {
    if (!it->is_boolean()) return false;
  } else if (!it->is_number_integer()) {
    return false;
  }
  out = it->get<T>();
  return true;
}

}  // namespace

WindowStates parse_window_states(const std::string& text) {
  WindowStates states;
  // Refused on the text like all JSON from outside: a deep value recurses when it is copied.
  if (nesting_exceeds(text)) return states;
  // With exceptions turned off, broken text comes back as a discarded value, tested on the next
  // line.
  Json root = Json::parse(text, nullptr, false);
  if (root.is_discarded() || !root.is_object()) return states;
  for (const auto& [label, entry] : root.items()) {
    if (!entry.is_object()) continue;
    WindowState state;
    // The chain stops at the first member that is absent or mistyped, so `state` may be half
    // filled here; it is stored only when `complete` is true.
    const bool complete = read_member(entry, "width", state.width) && read_member(entry, "height", state.height) &&
                          read_member(entry, "x", state.x) && read_member(entry, "y", state.y) &&
                          read_member(entry, "prev_x", state.prev_x) && read_member(entry, "prev_y", state.prev_y) &&
                          read_member(entry, "maximized", state.maximized) &&
                          read_member(entry, "visible", state.visible) &&
                          read_member(entry, "decorated", state.decorated) &&
                          read_member(entry, "fullscreen", state.fullscreen);
    // Only the size has a range: width 0 drops the entry, while x = -1200 is kept.
    if (complete && state.width > 0 && state.height > 0) states[label] = state;
  }
  return states;
}

std::string write_window_states(const WindowStates& states) {
  // The ordered type keeps members as inserted and the map yields labels sorted, so equal states
  // give equal text.
  nlohmann::ordered_json root = nlohmann::ordered_json::object();
  for (const auto& [label, s] : states)
    root[label] = {{"width", s.width},       {"height", s.height},   {"x", s.x},
                   {"y", s.y},               {"prev_x", s.prev_x},   {"prev_y", s.prev_y},
                   {"maximized", s.maximized}, {"visible", s.visible}, {"decorated", s.decorated},
                   {"fullscreen", s.fullscreen}};
  return root.dump();
}

WindowStates load_window_states(const std::filesystem::path& file) {
  auto text = read_whole_file(file);
  return text ? parse_window_states(*text) : WindowStates{};
}

std::expected<void, std::string> save_window_state(const std::filesystem::path& file, const std::string& label,
                                                   const WindowState& state) {
  // A first save finds no file, starts from an empty map and writes just this label.
  WindowStates states = load_window_states(file);
  states[label] = state;
  if (auto made = create_private_directories(file.parent_path()); !made) return std::unexpected(made.error().message());
  auto temp = file;
  // Extends the file name itself, so "a.json" becomes "a.json.tmp" in the same folder, which must
  // exist by now.
  temp += ".tmp";
  if (auto written = replace_file_durably(file, temp, write_window_states(states)); !written)
    return std::unexpected(written.error().message());
  return {};
}

}  // namespace korvane
