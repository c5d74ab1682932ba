#pragma once
// The user's preferences.
#include <cstdint>
#include <string>

#include "records/json_read.hpp"

namespace korvane {

struct UiPrefs {
  std::uint64_t context_budget_tokens = 200000;
  bool rail_collapsed = false;
  bool explorer_collapsed = false;
  bool fit_width = true;
  std::string theme = "auto";
  std::uint32_t text_scale = 100;
  std::string line_spacing = "normal";
  bool auto_update = true;
  bool reconnect_on_launch = true;
  bool crash_reports = true;
  bool analytics = false;

  bool operator==(const UiPrefs&) const = default;
};

UiPrefs default_ui_prefs();

// Object or array form; members absent take the default record's values.
ReadResult<UiPrefs> read_ui_prefs(const OrderedJson& v, JsonSource source);
ReadStatus read_json(const OrderedJson& v, JsonSource source, UiPrefs& out);

OrderedJson write_ui_prefs(const UiPrefs& prefs);

}  // namespace korvane
