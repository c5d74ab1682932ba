/*
 * Converts the preferences record to and from JSON. Reading goes through one table that pairs each
 * member with its key, and both read functions share it; writing names the same keys again by
 * hand. A new member therefore has to be added in both places, with the same spelling, to survive
 * a round trip.
 */
#include "records/ui_prefs.hpp"

namespace korvane {
namespace {

constexpr std::array kUiPrefsFields{
    field<&UiPrefs::context_budget_tokens>("contextBudgetTokens"),
    field<&UiPrefs::rail_collapsed>("railCollapsed"),
    field<&UiPrefs::explorer_collapsed>("explorerCollapsed"),
    field<&UiPrefs::fit_width>("fitWidth"),
    field<&UiPrefs::theme>("theme"),
    field<&UiPrefs::text_scale>("textScale"),
    field<&UiPrefs::line_spacing>("lineSpacing"),
    field<&UiPrefs::auto_update>("autoUpdate"),
    field<&UiPrefs::reconnect_on_launch>("reconnectOnLaunch"),
    field<&UiPrefs::crash_reports>("crashReports"),
    field<&UiPrefs::analytics>("analytics"),
};

}  // namespace

UiPrefs default_ui_prefs() { return UiPrefs{}; }

ReadResult<UiPrefs> read_ui_prefs(const OrderedJson& v, JsonSource source) {
  // With only `theme` present, the text scale stays 100 and analytics stays off.
  return read_record(v, source, "struct UiPrefs", kUiPrefsFields, default_ui_prefs());
}


ReadStatus read_json(const OrderedJson& v, JsonSource source, UiPrefs& out) {
  return assign_read(out, read_ui_prefs(v, source));
}

OrderedJson write_ui_prefs(const UiPrefs& p) {
  OrderedJson j = OrderedJson::object();
  // Members equal to their defaults are written too, so a saved record keeps its values if the
  // defaults change later.
  j["contextBudgetTokens"] = p.context_budget_tokens;
  j["railCollapsed"] = p.rail_collapsed;
  j["explorerCollapsed"] = p.explorer_collapsed;
  j["fitWidth"] = p.fit_width;
  j["theme"] = p.theme;
  j["textScale"] = p.text_scale;
  j["lineSpacing"] = p.line_spacing;
  j["autoUpdate"] = p.auto_update;
  j["reconnectOnLaunch"] = p.reconnect_on_launch;
  j["crashReports"] = p.crash_reports;
  j["analytics"] = p.analytics;
  return j;
}

}  // namespace korvane
